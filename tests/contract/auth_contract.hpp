#pragma once
// What the auth module does with any credential store. Each test program that has a store
// instantiates the suite with it: unit_tests with the in-memory fake, desktop_tests with the Secret
// Service.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "engine/credential_store.hpp"

namespace qorv_vantora {

// What auth::load_jwt gives, printed readably in failure messages.
using LoadedToken = Result<std::optional<std::string>>;
inline void PrintTo(const LoadedToken& r, std::ostream* os) {
  if (!r) {
    *os << "error \"" << r.error().message() << '"';
  } else if (*r) {
    *os << "token \"" << **r << '"';
  } else {
    *os << "none";
  }
}

}  // namespace qorv_vantora

namespace qorv_vantora::testing {

inline LoadedToken token(std::string t) {
  return std::optional<std::string>(std::move(t));
}
inline LoadedToken no_token() {
  return std::optional<std::string>();
}

struct StoreUnderTest {
  std::string name;
  std::function<std::unique_ptr<CredentialStore>()> make;
};

class AuthContract : public ::testing::TestWithParam<StoreUnderTest> {};

inline std::string store_name(const ::testing::TestParamInfo<StoreUnderTest>& info) {
  return info.param.name;
}

}  // namespace qorv_vantora::testing
