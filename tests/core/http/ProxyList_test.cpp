/*
 * Checks, over a table of proxy lists, which host and port ChooseProxyForScheme writes into a
 * TProxyInfo for one scheme: scheme-tagged entries, a bare entry that serves any scheme, a
 * URL-form entry, a bracketed IPv6 host, and lists where nothing fits.
 */
#include "core/ProxyInfo.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

// One row: the text put in Proxy, the scheme asked for, and the Host and Port expected afterwards;
// an empty host with port 0 means no entry was chosen.
struct TListCase {
  const char* list;
  const char* scheme;
  const char* host;
  int port;
};

class ProxyListTest : public ::testing::TestWithParam<TListCase> {};

TEST_P(ProxyListTest, PicksTheEntryOfTheScheme) {
  const auto& row = GetParam();
  TProxyInfo info;
  info.Proxy = row.list;
  ChooseProxyForScheme(row.scheme, info);
  EXPECT_EQ(info.Host, row.host);
  EXPECT_EQ(info.Port, row.port);
}

// Rows are named by index because the list text holds characters gtest does not allow in test
// names; "p3:3128 https=p2:8443" shows a scheme-tagged entry beating an earlier bare one, and
// "p4:notaport" keeps the host but gives port 0.
INSTANTIATE_TEST_SUITE_P(
    Lists, ProxyListTest,
    ::testing::Values(TListCase{"http=p1:8080;https=p2:8443", "https", "p2", 8443},
                      TListCase{"http=p1:8080;https=p2:8443", "http", "p1", 8080},
                      // A substring search would find "http" inside "https=" and pick p2 here.
                      TListCase{"https=p2:8443;http=p1:8080", "http", "p1", 8080},
                      TListCase{"p3:3128", "http", "p3", 3128},
                      TListCase{"p3:3128", "https", "p3", 3128},
                      TListCase{"p3:3128 https=p2:8443", "https", "p2", 8443},
                      TListCase{"https=p2:8443", "http", "", 0},
                      TListCase{"http=http://p1:80/", "http", "p1", 80},
                      TListCase{"[::1]:3128", "http", "::1", 3128},
                      TListCase{"p4:notaport", "http", "p4", 0},
                      TListCase{"", "http", "", 0}),
    [](const auto& p) { return "row" + std::to_string(p.index); });

}  // namespace
}  // namespace kestrane
