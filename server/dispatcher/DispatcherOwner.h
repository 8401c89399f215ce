#pragma once
// What handlers may ask of the application that owns the dispatchers (the tray form).

#include <string>

namespace kestrane {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgButton : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
};
using TMsgDlgButtons = unsigned;

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

class IDispatcherOwner {
 public:
  virtual ~IDispatcherOwner() = default;
  // A modal message dialog with the product name as caption; GUI thread only. Returns the button's result.
  virtual TModalResult ShowMessageDialog(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) = 0;
};

}  // namespace kestrane
