/*
 * Implements the handler base: each reply goes through the dispatcher, reached by a weak
 * reference, and is dropped once that dispatcher is gone. Sending with last, or calling Finish,
 * asks the dispatcher to send the closing reply and drop its entry; the finished flag is set
 * there, or here when no dispatcher remains. Dialogs and decryption go through the dispatcher's
 * WaitOnGui, so they can be asked for from work running beside the GUI thread.
 */
#include "server/dispatcher/Subscriber.h"

#include "server/dispatcher/SubscriberManager.h"

namespace kestrane {

// The dispatcher resolves the id, handing back the shared one when the factory passed on the text
// it is building with.
TSubscriber::TSubscriber(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data)
    : ScannersWatcher(manager.ScannersWatcher),
      PrintersWatcher(manager.PrintersWatcher),
      PrintJobsWatcher(manager.PrintJobsWatcher),
      Manager(manager.weak_from_this()),
      Data(std::move(data)),
      MessageType_(type),
      id_(manager.HandlerId(id)) {}

// Binary handlers get no scanner or printer watcher; those pointers stay null.
TSubscriber::TSubscriber(TSubscriberManager& manager, TMessageType type, const std::string& id,
                         std::unique_ptr<TStream> stream)
    : PrintJobsWatcher(manager.PrintJobsWatcher),
      Manager(manager.weak_from_this()),
      Stream(std::move(stream)),
      MessageType_(type),
      id_(manager.HandlerId(id)) {}

TSubscriber::~TSubscriber() = default;

void TSubscriber::DoMessage(TFollowUp data, bool isJson) {
  if (OnMessage) OnMessage(data, isJson);
}

void TSubscriber::SendMessage(const Json& value, bool last) {
  if (auto manager = Manager.lock()) manager->SendMessage(id_->text, &value, this);
  // Finish runs even when the dispatcher is gone, so Finished still turns true.
  if (last) Finish();
}

void TSubscriber::SendBinary(std::span<const std::uint8_t> bytes, bool last) {
  if (auto manager = Manager.lock()) manager->SendBinary(id_->text, bytes, this);
  if (last) Finish();
}

void TSubscriber::SendOwnedBinary(std::vector<std::uint8_t> bytes, bool last) {
  if (auto manager = Manager.lock()) manager->SendBinary(id_->text, std::move(bytes), this);
  if (last) Finish();
}

void TSubscriber::SendError(const std::string& text, TErrorKind kind, bool last, TEventType logAs) {
  (void)kind;  // both kinds reply alike; the kind says which family of handlers reported it
  if (auto manager = Manager.lock()) manager->SendError(id_->text, text, this, logAs);
  if (last) Finish();
}

void TSubscriber::Finish() {
  if (auto manager = Manager.lock()) {
    manager->SendLastMessage(id_->text, this);
  } else {
    finished_.store(true);
  }
}

TModalResult TSubscriber::ShowMessageDialog(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  auto manager = Manager.lock();
  IDispatcherOwner* owner = manager ? manager->GetOwner() : nullptr;
  // With no dispatcher or no owner nothing is shown and the result is mrNone.
  if (owner == nullptr) return mrNone;
  TModalResult result = mrNone;
  // The by-reference capture relies on WaitOnGui returning only after the function has run.
  manager->WaitOnGui([&] { result = owner->ShowMessageDialog(text, type, buttons); });
  return result;
}

std::string TSubscriber::DecryptSecret(const std::string& encrypted) {
  auto manager = Manager.lock();
  if (!manager) return {};
  std::string plain;
  // DecryptEnvelopedData reports its own failure to the page and returns "", so "" here means
  // either no dispatcher or a failed decrypt.
  manager->WaitOnGui([&] { plain = manager->DecryptEnvelopedData(encrypted); });
  return plain;
}

void TSubscriber::RunBeside(TBesideWork work, TBesideOutcome outcome) {
  // Dropped when the dispatcher is gone; the outcome does not run then.
  if (auto manager = Manager.lock()) manager->RunBeside(*this, std::move(work), std::move(outcome));
}

IDispatcherOwner* TSubscriber::GetOwner() const {
  auto manager = Manager.lock();
  return manager ? manager->GetOwner() : nullptr;
}

}  // namespace kestrane
