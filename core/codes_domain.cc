// One-time-code accounts: their operations, state member and record kind.
#include "core/domain_kit.h"
#include "core/otp_accounts.h"
#include "core/otp_code.h"

namespace wendrix {
namespace {

void sort_accounts(std::vector<OtpAccount>& list, const TextCollator& collator) {
  std::stable_sort(list.begin(), list.end(), [&](const OtpAccount& a, const OtpAccount& b) {
    const int by_issuer = collator.compare(a.issuer, b.issuer);
    if (by_issuer != 0) return by_issuer < 0;
    return collator.compare(a.label, b.label) < 0;
  });
}

}  // namespace

void StoreDomains::codes(StoreRegistry& r) {
  using Args = OperationArgs;
  using Result = OperationResult;
  const auto write = OperationKind::kWrite;
  r.add({"createOtpAccount",
         {{"issuer", ParamType::kText, false}, {"label", ParamType::kText, true}, {"secret", ParamType::kText, true}},
         write, [](WorkspaceStore& s, const Args& a) {
           // Scripts get the same check as the codes form: a secret that does not decode is refused.
           if (!otp::decode_base32_secret(a.text("secret"))) throw OperationError("Invalid secret");
           return id_result(s.create_otp_account(a.value("issuer", std::string()), a.text("label"), a.text("secret")));
         }});
  // The codes form: a name and a bare secret or otpauth:// URI, read here so the
  // page never parses (or keeps) a secret.
  r.add({"addOtpAccount",
         {{"label", ParamType::kText, false}, {"secret", ParamType::kText, true}},
         write, [](WorkspaceStore& s, const Args& a) {
           const auto account = otp_account_from_form(a.value("label", std::string()), a.text("secret"));
           if (!account) throw OperationError("Invalid secret");
           return id_result(s.create_otp_account(account->issuer, account->label, account->secret));
         }});
  // Secrets stay in the store: a page shows the codes it is given for one
  // instant and asks again when the step ends, `remainingMs` later.
  r.add({"currentOtpCodes", {}, OperationKind::kQuery, [](WorkspaceStore& s, const Args&) {
           const auto now = current_otp_codes(s.otp_accounts(), s.clock_.now_ms());
           Result codes = Result::array();
           for (const auto& c : now.codes) codes.push_back({{"id", c.id}, {"code", c.code}});
           return Result{{"remainingMs", now.remaining_ms}, {"codes", std::move(codes)}};
         }});
  r.add({"deleteOtpAccount", {{"id", ParamType::kText, true}}, write, [](WorkspaceStore& s, const Args& a) {
           s.delete_otp_account(a.text("id"));
           return Result(nullptr);
         }});

  r.add(list_member<&WorkspaceStore::otp_accounts>("otpAccounts", 50));

  r.add(std::make_unique<ListKind<OtpAccount>>(
      "otp_account", "otpAccounts", &WorkspaceStore::otp_accounts_,
      [](PayloadReader& p, const Record& row, std::string_view text, bool) { return p.otp_account(row, text); },
      sort_accounts));
}

}  // namespace wendrix
