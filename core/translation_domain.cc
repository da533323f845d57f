// Translation through the application's server: the page sends text and languages, the
// store adds the session's token, so the page never holds it.
#include "core/domain_kit.h"
#include "core/text_util.h"

namespace wendrix {
namespace {

using Result = OperationResult;

constexpr std::size_t kMaxTranslationUnits = 5000;
// Translation services may take long on long texts.
constexpr std::chrono::milliseconds kTranslateTimeout{70000};

// {text, source, target} -> {"text": translation}; null for a blank text. The length is
// counted before trimming, as the translator counts it.
asio::awaitable<Result> translate_text(WorkspaceStore& store, ApiClient& api, nlohmann::ordered_json args) {
  const std::string input = args.at("text").get<std::string>();
  const std::string text = trim(input);
  if (text.empty()) co_return Result(nullptr);
  const auto& session = store.session();
  if (!session || !session->contains("token") || !(*session)["token"].is_string()) {
    throw std::runtime_error("Sign in to use translation");
  }
  if (utf16_length(input) > kMaxTranslationUnits) throw std::runtime_error("Maximum 5000 characters");
  const nlohmann::ordered_json body{{"text", text}, {"source", args.at("source")}, {"target", args.at("target")}};
  const nlohmann::json answer = co_await api.api_request("/api/translate/", ApiOptions::with_body("POST", body.dump()),
                                                         (*session)["token"].get<std::string>(), kTranslateTimeout);
  if (!answer.contains("text") || !answer["text"].is_string()) {
    throw std::runtime_error("The server's answer has no translation");
  }
  co_return Result{{"text", answer["text"].get<std::string>()}};
}

}  // namespace

void StoreDomains::translation(StoreRegistry& r) {
  r.add({"translateText",
         {{"text", ParamType::kText, true}, {"source", ParamType::kText, true}, {"target", ParamType::kText, true}},
         OperationKind::kWaiting,
         nullptr,
         translate_text});
}

}  // namespace wendrix
