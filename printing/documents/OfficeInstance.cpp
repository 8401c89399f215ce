#include "printing/documents/OfficeInstance.h"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace kestrane {
namespace {

constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::size_t kMaxReason = 500;
// How long LibreOffice may take to end when asked before it is killed.
constexpr std::chrono::seconds kEndGrace{10};

std::filesystem::path MakePrivateFolder() {
  std::error_code error;
  std::filesystem::path parent = std::filesystem::temp_directory_path(error);
  if (error) parent = "/tmp";
  std::string pattern = (parent / "kestrane-office-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw EOfficeDocument(fmt::format("A folder for LibreOffice cannot be made in {}", parent.string()));
  return pattern;
}

int Remaining(TOfficeInstance::TClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TOfficeInstance::TClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// A path's bytes, whatever they are, as JSON text.
std::string Hex(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

std::string Bounded(std::string text) {
  if (text.size() > kMaxReason) text.resize(kMaxReason);
  return text;
}

}  // namespace

TOfficeInstance::TOfficeInstance(const TOfficeTools& tools, std::string owner, const std::filesystem::path& pristine,
                                 const std::filesystem::path& profile)
    : tools_(tools), owner_(std::move(owner)), folder_(MakePrivateFolder()) {
  try {
    const std::filesystem::path home = folder_ / "home", temp = folder_ / "tmp";
    std::filesystem::create_directory(home);
    std::filesystem::create_directory(temp);
    std::filesystem::path used = profile;
    if (used.empty()) {
      used = folder_ / "profile";
      // A copy saves LibreOffice building its profile at every start; one that cannot be copied is
      // built as before.
      std::error_code error;
      if (!pristine.empty()) std::filesystem::copy(pristine, used, std::filesystem::copy_options::recursive, error);
      if (error) std::filesystem::remove_all(used, error);
    }
    TProcessOptions options;
    options.ownProcessGroup = true;
    // Nothing of the user's own office settings is read or changed.
    options.environment["HOME"] = home.string();
    options.environment["TMPDIR"] = temp.string();
    try {
      helper_ = SpawnProcess({tools.python, tools.helper, tools.soffice, used.string(), std::to_string(tools.memoryLimit)},
                             options);
    } catch (const EChildProcess& error) {
      throw EOfficeMissing(error.what());
    }
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

TOfficeInstance::~TOfficeInstance() {
  // Closing the helper's input asks it to end LibreOffice; one that failed is not asked.
  helper_.io.Reset();
  if (serves_) {
    pollfd ended{helper_.ended.get(), POLLIN, 0};
    const auto until = TClock::now() + kEndGrace;
    while (::poll(&ended, 1, Remaining(until)) < 0 && errno == EINTR) {
    }
  }
  Kill();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void TOfficeInstance::Kill() {
  if (reaped_) return;
  // The group goes while its leader is not reaped yet, so its id cannot have passed to anyone else.
  ::kill(-helper_.pid, SIGKILL);
  int status = 0;
  while (::waitpid(helper_.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::kill(-helper_.pid, SIGKILL);
  reaped_ = true;
  serves_ = false;
}

bool TOfficeInstance::Finish(TClock::time_point deadline, const std::stop_token& stop) {
  if (reaped_) return false;
  // The end of its input asks the helper to end LibreOffice; its output stays open, for a helper that
  // writes to an output that has gone fails before it could end LibreOffice in order.
  ::shutdown(helper_.io.get(), SHUT_WR);
  const TStopFd stopFd(stop);
  pollfd watched[2] = {{helper_.ended.get(), POLLIN, 0}, {stopFd.Get(), POLLIN, 0}};
  int ready = 0;
  do {
    ready = ::poll(watched, 2, Remaining(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || watched[0].revents == 0) {
    Kill();
    return false;
  }
  int status = 0;
  while (::waitpid(helper_.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::kill(-helper_.pid, SIGKILL);
  reaped_ = true;
  serves_ = false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TOfficeInstance::Serves() const {
  if (!serves_) return false;
  pollfd ended{helper_.ended.get(), POLLIN, 0};
  return ::poll(&ended, 1, 0) == 0;
}

bool TOfficeInstance::Runs(const TOfficeTools& tools) const {
  return tools.python == tools_.python && tools.helper == tools_.helper && tools.soffice == tools_.soffice &&
         tools.memoryLimit == tools_.memoryLimit;
}

bool TOfficeInstance::ReadLine(std::string& line, TClock::time_point deadline, const TStopFd& stop,
                               TOfficeReply& reply) {
  char buffer[4096];
  for (;;) {
    if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    // A line longer than any answer is a trace; only its end matters.
    if (pending_.size() > kMaxLine) pending_.erase(0, pending_.size() - kMaxLine);
    pollfd watched[2] = {{helper_.io.get(), POLLIN, 0}, {stop.Get(), POLLIN, 0}};
    const int ready = ::poll(watched, 2, Remaining(deadline));
    if (stop.Requested()) {
      reply.stopped = true;
      return false;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      reply.timedOut = true;
      return false;
    }
    if (ready > 0 && watched[0].revents == 0) continue;
    const ssize_t got = ready < 0 ? -1 : ::read(helper_.io.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (pending_.empty()) return false;
      line = std::exchange(pending_, {});
      return true;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

TOfficeReply TOfficeInstance::Convert(const std::string& module, const std::string& source, const std::string& target,
                                      const std::string& password, TClock::time_point deadline,
                                      const std::stop_token& stop) {
  TOfficeReply reply;
  const TStopFd stopFd(stop);
  const Json request = {{"module", module}, {"source", Hex(source)}, {"target", Hex(target)}, {"password", password}};
  // A password that is not UTF-8 cannot be typed into LibreOffice either: it is not refused here.
  const std::string line = request.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
  if (!WriteAll(helper_.io.get(), line)) {
    reply.status = kOfficeGone;
    reply.reason = "the helper had ended";
  } else {
    for (std::string line;;) {
      if (!ReadLine(line, deadline, stopFd, reply)) {
        // The helper answers for LibreOffice, whatever the document does to it: one that ends without
        // an answer was ended from outside.
        reply.status = kOfficeGone;
        reply.reason = lastWords_.empty() ? "the helper ended" : lastWords_;
        break;
      }
      const Json message = Json::parse(line, nullptr, false);
      if (message.is_object() && message.contains("answered")) {
        answered_ = true;
      } else if (message.is_object() && message.contains("status")) {
        reply.status = static_cast<int>(JsonInt(message, "status", kOfficeEnded));
        reply.reason = Bounded(JsonString(message, "reason"));
        break;
      } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
        lastWords_ = Bounded(line);
      }
    }
  }
  reply.answered = answered_;
  const bool documentOnly = reply.status == kOfficeConverted || reply.status == kOfficeDocument ||
                            reply.status == kOfficeExport;
  if (reply.timedOut || reply.stopped || !documentOnly) {
    serves_ = false;
    // Whatever hangs or has failed is ended now, not left for the next document to find.
    Kill();
  }
  return reply;
}

}  // namespace kestrane
