// Included by each start-up benchmark program: when the first window is first
// painted, prints "shown <CLOCK_REALTIME nanoseconds>" and quits.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>

namespace kravo::bench {

class FirstPaintFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!done_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
      done_ = true;
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      std::printf("shown %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
      std::fflush(stdout);
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return false;
  }

 private:
  bool done_ = false;
};

}  // namespace kravo::bench

// Runs as soon as the application object exists.
static void WatchFirstPaint() { qApp->installEventFilter(new kravo::bench::FirstPaintFilter); }
Q_COREAPP_STARTUP_FUNCTION(WatchFirstPaint)
