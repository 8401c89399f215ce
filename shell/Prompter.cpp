/*
 * Shows the dialog in its own modal event loop and returns its result code.
 */
#include "shell/Prompter.h"

#include <QDialog>

namespace kestrane {

int TModalPrompter::Exec(QDialog& dialog) { return dialog.exec(); }

}  // namespace kestrane
