// The real print dialog, answered the way a user would, listing the queues of a private cupsd.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/CupsTestServer.h"
#include "printing/printer/CupsPrinter.h"
#include "shell/QtPrintDialog.h"
#include "shell/ScriptedPrompter.h"

namespace kestrane {
namespace {

using test::TScriptedPrompter;

// Each test runs against a test CUPS server with two PPD queues and a printer preset to one of
// them.
class QtPrintDialog : public ::testing::Test {
 protected:
  QtPrintDialog() {
    // Both queues send their output to /dev/null.
    server.AddPpdQueue("office", "kestrane-office.ppd", "file:///dev/null");
    server.AddPpdQueue("labels", "kestrane-office.ppd", "file:///dev/null");
    // The server default is office but the printer is preset to labels, so the dialog's
    // preselection must come from the printer, not from the server.
    server.SetServerDefault("office");
    printer.SetPrinter("labels");
  }

  static std::vector<std::string> Items(const QComboBox& box) {
    std::vector<std::string> items;
    for (int i = 0; i < box.count(); ++i) items.push_back(box.itemText(i).toStdString());
    return items;
  }

  test::TCupsTestServer server;
  TCupsPrinter printer;
  TScriptedPrompter prompter;
  // Takes the prompter by reference, so it must be declared after prompter.
  TQtPrintDialog dialog{prompter};
};

TEST_F(QtPrintDialog, AcceptingSelectsTheUsersPrinterAndCopies) {
  std::vector<std::string> offered;
  int presetCopies = 0;
  std::string presetPrinter;
  // This scripted answer runs while the dialog is up. It records what was offered and preset, then
  // picks office with 5 copies and presses OK.
  prompter.Then([&](QDialog& shown) {
    auto* printers = shown.findChild<QComboBox*>("printers");
    auto* copies = shown.findChild<QSpinBox*>("copies");
    auto* buttons = shown.findChild<QDialogButtonBox*>();
    ASSERT_TRUE(printers && copies && buttons);
    offered = Items(*printers);
    presetPrinter = printers->currentText().toStdString();
    presetCopies = copies->value();
    printers->setCurrentIndex(printers->findText("office"));
    copies->setValue(5);
    buttons->button(QDialogButtonBox::Ok)->click();
  });
  // The second argument, 3, is the copies preset the handler reads back as presetCopies.
  ASSERT_TRUE(dialog.Execute(printer, 3));
  // Only the spooler's queues: printing to a file is not offered.
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"labels", "office"}));
  EXPECT_EQ(presetPrinter, "labels");
  EXPECT_EQ(presetCopies, 3);
  EXPECT_EQ(printer.GetPrinterName(), "office");
  EXPECT_EQ(printer.GetCopies(), 5);
}

TEST_F(QtPrintDialog, CancellingLeavesThePrinterAsItWas) {
  // Escape rejects the dialog: Execute returns false, and the printer keeps labels and its single
  // copy rather than the preset 2.
  prompter.Then(TScriptedPrompter::PressEscape);
  EXPECT_FALSE(dialog.Execute(printer, 2));
  EXPECT_EQ(printer.GetPrinterName(), "labels");
  EXPECT_EQ(printer.GetCopies(), 1);
}

}  // namespace
}  // namespace kestrane
