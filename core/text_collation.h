// Locale-aware text comparison (ICU collation), used to order folders,
// sections and one-time-code accounts by name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace wendrix {

class TextCollator {
 public:
  // `language_tag` such as "ru-RU" or "en_US.UTF-8"; an unknown tag falls back
  // to ICU's root order.
  explicit TextCollator(const std::string& language_tag);
  ~TextCollator();
  TextCollator(const TextCollator&) = delete;
  TextCollator& operator=(const TextCollator&) = delete;

  // <0, 0, >0 like strcmp, for UTF-8 text.
  int compare(std::string_view a, std::string_view b) const;

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace wendrix
