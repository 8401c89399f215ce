#pragma once
// The log window: the program's own entries of the event store, newest first, in a read-only text
// box. It reads the store once, when it is created.

#include <QDialog>

#include <filesystem>
#include <string>

#include "core/EventLog.h"

class QPlainTextEdit;

namespace kestrane {

class TViewLogsForm final : public QDialog {
 public:
  // `store` is the event store the tray form's writer fills; `source` the name it writes under.
  explicit TViewLogsForm(std::filesystem::path store, std::string source = EventSourceName(),
                         QWidget* parent = nullptr);

  QPlainTextEdit* Memo1 = nullptr;

 private:
  void FormCreate();

  std::filesystem::path store_;
  std::string source_;
};

}  // namespace kestrane
