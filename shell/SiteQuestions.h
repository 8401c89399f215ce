#pragma once
// The questions about pages whose site is in neither list, and what the event store keeps of every
// decision about a page. Each question is a dialog of its own: a question that comes while others are
// open is placed beside them, so the user sees that there are several, and a question whose page has
// gone closes itself.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "server/sites/SiteLists.h"

namespace kestrane {

class IGuiBridge;
class IPrompter;
class TEventLog;
class THTTPSServerThread;
class TWhiteListAskForm;

// The store's entries for a page the lists decided about, and for one that nobody could be asked about.
void LogListedSite(TEventLog& log, std::string_view origin, TSiteStatus status);
void LogUnaskedSite(TEventLog& log, std::string_view origin);

class TSiteQuestions {
 public:
  // `bridge` is the GUI thread's; the questions must outlive the work posted on it (stop it first).
  TSiteQuestions(IPrompter& prompter, IGuiBridge& bridge) : prompter_(prompter), bridge_(bridge) {}
  TSiteQuestions(const TSiteQuestions&) = delete;
  TSiteQuestions& operator=(const TSiteQuestions&) = delete;

  // GUI thread: asks the user about the page's site (the lists in `listFolder`) and logs the question
  // and its outcome. False when the user refused, or when the page left before the answer.
  bool Ask(const std::filesystem::path& listFolder, TEventLog& log, const std::string& origin,
           THTTPSServerThread& connection);

  std::size_t OpenCount() const { return open_.size(); }

 private:
  void PageGone(std::uint64_t question);

  IPrompter& prompter_;
  IGuiBridge& bridge_;
  std::map<std::uint64_t, TWhiteListAskForm*> open_;
  std::uint64_t next_ = 0;
};

}  // namespace kestrane
