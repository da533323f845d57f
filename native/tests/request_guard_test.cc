#include "native/serve/request_guard.h"

#include <gtest/gtest.h>

namespace wendrix {
namespace {

TEST(RequestGuard, OnlyThisServersHostOriginAndTokenPass) {
  const ServeIdentity self{4321, "s3cret-token"};
  const struct {
    const char* name;
    RequestFacts request;
    bool passes;
  } cases[] = {
      {"token in the query", {"127.0.0.1:4321", std::nullopt, "s3cret-token", std::nullopt, std::nullopt}, true},
      {"token in the header", {"localhost:4321", std::nullopt, std::nullopt, std::nullopt, "s3cret-token"}, true},
      {"token in a cookie among others",
       {"127.0.0.1:4321", "http://127.0.0.1:4321", std::nullopt, "a=1; wendrix_token=s3cret-token; b=2", std::nullopt},
       true},
      {"no token", {"127.0.0.1:4321", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, false},
      {"wrong token", {"127.0.0.1:4321", std::nullopt, "s3cret-tokeN", std::nullopt, std::nullopt}, false},
      {"token prefix", {"127.0.0.1:4321", std::nullopt, "s3cret", std::nullopt, std::nullopt}, false},
      {"cookie of another name", {"127.0.0.1:4321", std::nullopt, std::nullopt, "xwendrix_token=s3cret-token",
                                  std::nullopt}, false},
      {"foreign origin", {"127.0.0.1:4321", "https://evil.example", "s3cret-token", std::nullopt, std::nullopt}, false},
      {"origin on another port", {"127.0.0.1:4321", "http://127.0.0.1:9999", "s3cret-token", std::nullopt,
                                  std::nullopt}, false},
      {"rebinding host name", {"evil.example:4321", std::nullopt, "s3cret-token", std::nullopt, std::nullopt}, false},
      {"host on another port", {"127.0.0.1:80", std::nullopt, "s3cret-token", std::nullopt, std::nullopt}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(!refusal(self, c.request).has_value(), c.passes) << c.name;
}

TEST(RequestGuard, TokensAreLongAndFresh) {
  const auto a = new_serve_token();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, new_serve_token());
}

}  // namespace
}  // namespace wendrix
