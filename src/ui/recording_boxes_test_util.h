// Test helper: message boxes that record instead of showing. Header-only;
// used by the *_test.cc files here.
#pragma once

#include <QString>
#include <QStringList>

#include "message_box.h"

namespace kravo::test_support {

// Records every box as one line of `log`, "message: <message>",
// "failure: <reason> | <command>" or "error: <text>", in the order they were
// asked for. Tests that also log the window's calls to the system put them
// into the same list.
class RecordingBoxes : public MessageBoxes {
 public:
  void ShowMessage(const QString& message) override { log << "message: " + message; }
  void ShowFailure(const QString& reason, const QString& command) override {
    log << "failure: " + reason + " | " + command;
  }
  void ShowError(const QString& text) override { log << "error: " + text; }
  QStringList log;
};

}  // namespace kravo::test_support
