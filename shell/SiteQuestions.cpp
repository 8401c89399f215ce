/*
 * Writes the event-store entry for each site decision and runs one permission dialog per unknown
 * site on the GUI thread. Ask registers its form in open_ under a fresh id and hooks the
 * connection's peer-gone callback to post PageGone for that id. It then blocks in the dialog,
 * unhooks and unregisters before logging. PageGone reaches only a form still in open_, so a post
 * that arrives after Ask returned does nothing.
 */
#include "shell/SiteQuestions.h"

#include <fmt/format.h>

#include "core/EventLog.h"
#include "core/GuiBridge.h"
#include "server/connection/ConnectionThread.h"
#include "server/sites/SiteAddress.h"
#include "shell/FormSupport.h"
#include "shell/WhiteListForm.h"

namespace kestrane {

namespace {

// The site as the lists hold it, or the page's own origin when it names none.
std::string Named(std::string_view origin) {
  const std::string site = SiteText(origin);
  return site.empty() ? fmt::format("the page at \"{}\"", PrintableText(origin)) : fmt::format("the site \"{}\"", site);
}

}  // namespace

void LogListedSite(TEventLog& log, std::string_view origin, TSiteStatus status) {
  // Only the allowed and blocked statuses write an entry; any other status logs nothing.
  if (status == siteAllowed) log.Info(fmt::format("Allowed {}: it is in the allow list.", Named(origin)));
  if (status == siteBlocked) log.Info(fmt::format("Refused {}: it is in the block list.", Named(origin)));
}

void LogUnaskedSite(TEventLog& log, std::string_view origin) {
  log.Info(fmt::format("Refused {}: nobody can be asked without a display.", Named(origin)));
}

bool TSiteQuestions::Ask(const std::filesystem::path& listFolder, TEventLog& log, const std::string& origin,
                         THTTPSServerThread& connection) {
  const std::uint64_t question = ++next_;
  TWhiteListAskForm form(listFolder, prompter_);
  // The count of dialogs already open sets the offset, so the first question passes 0.
  form.Cascade(static_cast<int>(open_.size()));
  open_[question] = &form;
  // Never waits on the connection's thread: the dialog is closed from the GUI thread's queue.
  connection.OnPeerGone([this, question, &bridge = bridge_] { bridge.Post([this, question] { PageGone(question); }); });
  log.Info(fmt::format("Asked the user whether {} may connect.", Named(origin)));

  const bool allowed = form.AskSitePermission(origin);

  connection.OnPeerGone(nullptr);
  open_.erase(question);
  if (form.PageLeft()) {
    log.Info(fmt::format("Refused {}: its page went away before the user answered.", Named(origin)));
  } else {
    // The suffix stays empty unless the user chose to keep the answer in a list.
    const char* remembered = !form.Remembered() ? ""
                             : allowed           ? " It is kept in the allow list."
                                                 : " It is kept in the block list.";
    log.Info(fmt::format("The user {} {}.{}", allowed ? "allowed" : "refused", Named(origin), remembered));
  }
  return allowed;
}

void TSiteQuestions::PageGone(std::uint64_t question) {
  if (const auto open = open_.find(question); open != open_.end()) open->second->PageGone();
}

}  // namespace kestrane
