// The baseline: the least a Qt Widgets program can do to show a window of
// the same size with one labelled push button.
#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include "bench/first_paint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(240, 68);
  QPushButton button(QStringLiteral("Install USB Drivers"), &window);
  button.setGeometry(8, 8, 220, 45);
  window.show();
  return QApplication::exec();
}
