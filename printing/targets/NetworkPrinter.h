#pragma once
// A printer that takes raw data on a TCP port (such as 9100): the file's bytes go to the socket
// unchanged, at most one 10 MiB chunk of it in memory at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Json.h"
#include "printing/targets/ClientPrintPrinterParser.h"

namespace kestrane {

inline constexpr std::size_t kNetworkChunkSize = 10485760;
inline constexpr std::chrono::milliseconds kNetworkConnectLimit{1500};

class TNetworkPrinter final : public TClientPrintPrinterParser {
 public:
  // Fails with "NetworkPrinter required parameters were not specified." without an address or with
  // a port outside 1..65535.
  explicit TNetworkPrinter(const Json& printer);

  const std::string& DNSName() const { return dnsName_; }
  const std::string& IPAddr() const { return ipAddr_; }
  std::int32_t Port() const { return port_; }

  bool UsesPrinter() const override { return false; }
  // Connection failures carry the errno (ECONNREFUSED 111, ETIMEDOUT 110) or, for a name that does not
  // resolve, the negative resolver code.
  void Print(TJobFileInfo& description, TPrinter& printer) override;

 private:
  std::string dnsName_;
  std::string ipAddr_;
  std::int32_t port_ = 0;
};

}  // namespace kestrane
