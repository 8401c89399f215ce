#include "shell/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace kestrane::test {

namespace {

// Keys go where the user's keys would: the widget that has the focus inside the dialog.
QWidget& KeyTarget(QDialog& dialog) {
  QWidget* focus = dialog.focusWidget();
  return focus != nullptr ? *focus : dialog;
}

}  // namespace

int TScriptedPrompter::Exec(QDialog& dialog) {
  const auto* box = qobject_cast<QMessageBox*>(&dialog);
  shown_.push_back({dialog.windowTitle().toStdString(), box != nullptr ? box->text().toStdString() : ""});
  TAction action = PressEscape;
  if (actions_.empty()) {
    ADD_FAILURE() << "no answer scripted for the dialog \"" << shown_.back().title << "\"";
  } else {
    action = std::move(actions_.front());
    actions_.pop_front();
  }
  QTimer::singleShot(0, &dialog, [&dialog, action] {
    if (!dialog.isVisible()) ADD_FAILURE() << "the dialog was not shown";
    action(dialog);
  });
  return dialog.exec();
}

void TScriptedPrompter::PressEnter(QDialog& dialog) { QTest::keyClick(&KeyTarget(dialog), Qt::Key_Return); }

void TScriptedPrompter::PressEscape(QDialog& dialog) { QTest::keyClick(&KeyTarget(dialog), Qt::Key_Escape); }

// What the window's close box does: a close request from the window system.
void TScriptedPrompter::CloseWindow(QDialog& dialog) { dialog.close(); }

}  // namespace kestrane::test
