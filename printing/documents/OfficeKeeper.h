#pragma once
// Keeps one private LibreOffice warm for the documents that follow one another: started by the first
// document from a copy of the pristine profile, given the later ones of the same owner one at a time
// (the others wait their turn), and ended once it has been idle for the tools' idle time, when it
// failed as a whole, when a document of another owner comes (which gets a new one: nothing one page's
// documents leave in the profile reaches another page's; the watching thread ends the old one while
// the new one starts) and when the keeper goes. An instance found
// ended before a document reached it is replaced and the document given to the new one.
//
// The keeper owns its one watching thread and joins it when it goes; the thread never holds the keeper.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "printing/documents/OfficeInstance.h"

namespace kestrane {

class TOfficeKeeper {
 public:
  TOfficeKeeper();
  ~TOfficeKeeper();
  TOfficeKeeper(const TOfficeKeeper&) = delete;
  TOfficeKeeper& operator=(const TOfficeKeeper&) = delete;

  // Converts one of `owner`'s documents with an instance running `tools` that has served no other
  // owner; the tools' timeout bounds the document's conversion from its turn on, a start of
  // LibreOffice (and the pristine profile's making) included. EOfficeMissing when the helper
  // cannot be run. A stop ends the wait for the turn, or the instance that has the document (the next
  // document then gets a fresh one); the reply says `stopped`.
  TOfficeReply Convert(const TOfficeTools& tools, const std::string& owner, const std::string& module,
                       const std::string& source, const std::string& target, const std::string& password,
                       const std::stop_token& stop = {});

 private:
  using TClock = TOfficeInstance::TClock;
  class TTurn;

  void Watch();
  // Hands an instance that serves no more to the watching thread, which ends it.
  void EndBeside(std::unique_ptr<TOfficeInstance> instance);
  // Ends the handed instances, with the lock let go meanwhile.
  void EndAbandoned(std::unique_lock<std::mutex>& guard);

  std::mutex lock_;
  std::condition_variable_any changed_;
  std::unique_ptr<TOfficeInstance> instance_;  // the idle instance, none while a document has it
  std::vector<std::unique_ptr<TOfficeInstance>> ending_;  // another owner's, being ended beside
  bool busy_ = false;
  bool stopping_ = false;
  TClock::time_point lastUse_;
  std::chrono::seconds idle_{0};
  std::thread watcher_;
};

// The agent's one keeper, made on first use.
TOfficeKeeper& OfficeKeeper();

}  // namespace kestrane
