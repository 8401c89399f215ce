#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "server/oneshot/MiscPage.h"

namespace kestrane {
namespace {

using test::TMiscPage;

// The page's origin is https://shop.example.
TEST(SitesManager, AddsTheSiteToTheListTheActionNamesAndLeavesTheListsAloneOnErrors) {
  // The page's own host, which must be in the allow list before any change is accepted.
  const std::string trusted = "shop.example\r\n";
  struct Case {
    const char* what;
    std::string allowBefore;
    Json data;
    std::optional<std::string> error;  // nullopt: {"result": true}
    std::string allowAfter, blockAfter;
  } cases[] = {
      {"allow", trusted, Json{{"site", "Printer.LAN:631"}, {"action", "allow"}}, std::nullopt,
       trusted + "Printer.LAN:631\r\n", "old.example\r\n"},
      {"block", trusted, Json{{"site", "ads.example"}, {"action", "block"}}, std::nullopt, trusted,
       "old.example\r\nads.example\r\n"},
      {"only the exact action allows", trusted, Json{{"site", "x.example"}, {"action", "Allow"}}, std::nullopt, trusted,
       "old.example\r\nx.example\r\n"},
      {"an origin in neither list", "other.example\r\n", Json{{"site", "x.example"}, {"action", "allow"}},
       "The origin https://shop.example is not trusted.", "other.example\r\n", "old.example\r\n"},
      {"no site", trusted, Json{{"action", "allow"}}, "The site was not specified.", trusted, "old.example\r\n"},
      {"an empty site", trusted, Json{{"site", ""}, {"action", "allow"}}, "The site was not specified.", trusted,
       "old.example\r\n"},
      {"a site that is no text", trusted, Json{{"site", 42}, {"action", "block"}}, "The site was not specified.",
       trusted, "old.example\r\n"},
      {"a site the list already holds, in any case", trusted, Json{{"site", "OLD.example"}, {"action", "block"}},
       std::nullopt, trusted, "old.example\r\n"},
      {"the allowed origin itself", trusted, Json{{"site", "shop.example"}, {"action", "allow"}}, std::nullopt,
       trusted, "old.example\r\n"},
      {"no action", trusted, Json{{"site", "x.example"}}, "The sites manager action was not specified.", trusted,
       "old.example\r\n"},
      {"a line break would smuggle in a second entry", trusted,
       Json{{"site", "x.example\r\nevil.example"}, {"action", "allow"}},
       "A site cannot contain a line break or a NUL character", trusted, "old.example\r\n"},
      {"a NUL", trusted, Json{{"site", std::string("x.example\0evil", 14)}, {"action", "allow"}},
       "A site cannot contain a line break or a NUL character", trusted, "old.example\r\n"},
  };
  // By the table, any action other than exactly "allow" blocks, a site already in the target list
  // (compared without regard to case) is not added twice, and each error leaves both files as they
  // were.
  for (const auto& c : cases) {
    // Each case gets a fresh page, and both lists are written after the page exists, so they are
    // read when the request is handled rather than when the page is made.
    TMiscPage page;
    const auto folder = TMiscPage::SiteFolder();
    std::ofstream(folder / "allow_list", std::ios::binary) << c.allowBefore;
    std::ofstream(folder / "block_list", std::ios::binary) << "old.example\r\n";
    if (c.error) {
      EXPECT_EQ(page.Error("sites_manager", c.data), *c.error) << c.what;
    } else {
      EXPECT_EQ(page.Data("sites_manager", c.data), Json::parse(R"({"result": true})")) << c.what;
    }
    // The lists are compared as raw text, which pins both the CR LF line endings and the order of
    // entries.
    EXPECT_EQ(test::ReadFile(folder / "allow_list"), c.allowAfter) << c.what;
    EXPECT_EQ(test::ReadFile(folder / "block_list"), c.blockAfter) << c.what;
  }
}

}  // namespace
}  // namespace kestrane
