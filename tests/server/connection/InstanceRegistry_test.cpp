/*
 * Checks how the instance registry lists users as JSON and how registration query strings are
 * parsed into a user and port, including parsing back the query that RegistrationQuery builds.
 */
#include "server/connection/InstanceRegistry.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

TEST(InstanceRegistry, ListsUsersInInsertionOrderAndReplacesPorts) {
  TInstanceRegistry registry;
  EXPECT_EQ(WriteJsonLine(registry.GetInstancesJSON()), R"({ "instances" : [] })");
  registry.SetInstancePort("anna", 28503);
  registry.SetInstancePort("bert", 51234);
  // Registering anna again replaces her port in place, so she stays first instead of moving behind
  // bert.
  registry.SetInstancePort("anna", 30000);
  EXPECT_EQ(WriteJsonLine(registry.GetInstancesJSON()),
            R"({ "instances" : [{ "user" : "anna", "port" : 30000 }, { "user" : "bert", "port" : 51234 }] })");
}

TEST(ParseRegistration, ReadsUserAndPortAfterTheMarker) {
  const std::pair<const char*, TRegistration> good[] = {
      {"/setLMRQInstance?user=anna&port=51234", {"anna", 51234}},
      {"/setLMRQInstance?user=J%C3%BCrgen%20K&port=1", {"J\xC3\xBCrgen K", 1}},
      {"/x/setLMRQInstance?user=a&port=65535", {"a", 65535}},
  };
  for (const auto& [path, expected] : good) {
    const TRegistration got = ParseRegistration(path);
    EXPECT_EQ(got.user, expected.user) << path;
    EXPECT_EQ(got.port, expected.port) << path;
  }
  // Each rejected query breaks one rule: both fields must be present, user must come before port,
  // user must be non-empty, port must be digits only and within 1..65535, percent escapes must be
  // complete with no NUL byte, and '?' must follow the marker directly.
  for (const char* bad : {"/setLMRQInstance?", "/setLMRQInstance?user=anna", "/setLMRQInstance?port=5&user=anna",
                          "/setLMRQInstance?user=&port=5", "/setLMRQInstance?user=anna&port=0",
                          "/setLMRQInstance?user=anna&port=65536", "/setLMRQInstance?user=anna&port=5x",
                          "/setLMRQInstance?user=an%2&port=5", "/setLMRQInstance?user=a%00b&port=5",
                          "/setLMRQInstanceuser=anna&port=5", "/setLMRQInstance?user=anna&port="})
    EXPECT_THROW(ParseRegistration(bad), ERegistrationError) << bad;
}

TEST(ParseRegistration, RoundTripsWhatTheSenderWrites) {
  // The user contains '&port=1', so this round trip only passes if the sender's encoding keeps
  // that text from being read as a second port field.
  const TRegistration got = ParseRegistration(RegistrationQuery("dom\\user&port=1", 40000));
  EXPECT_EQ(got.user, "dom\\user&port=1");
  EXPECT_EQ(got.port, 40000);
}

}  // namespace
}  // namespace kestrane
