/*
 * Compares UTF-8 strings in the collation order of a language tag, using an ICU collator built
 * once in the constructor. If no collator can be made, or a comparison fails, the two strings are
 * compared byte by byte instead.
 */
#include "core/text_collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

namespace wendrix {

TextCollator::TextCollator(const std::string& language_tag) {
  // "en_US.UTF-8" → "en_US": ICU does not read the encoding suffix.
  std::string tag = language_tag.substr(0, language_tag.find_first_of(".@"));
  UErrorCode status = U_ZERO_ERROR;
  collator_.reset(icu::Collator::createInstance(icu::Locale::createCanonical(tag.c_str()), status));
  // If the tag's locale fails, the root locale is tried next. The status is reset first because
  // ICU calls do nothing when handed a status that already failed.
  if (U_FAILURE(status) || !collator_) {
    status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
}

TextCollator::~TextCollator() = default;

int TextCollator::compare(std::string_view a, std::string_view b) const {
  // collator_ is null only when the root collator could not be made either.
  if (!collator_) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const auto r = collator_->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  // Maps ICU's three-valued result onto -1, 0 and 1.
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace wendrix
