#pragma once

namespace merbit {

// The waits the app uses; tests shorten them, users cannot.
struct AppTimings {
  double restartWait = 10;
  double firstReady = 120;
  double laterReady = 60;
  double handOverLimit = 30;
  double setupLogLimit = 60;
  double upgradeReasonWait = 2;
  double pickChildLimit = 20;
  // How long a second copy keeps trying to reach a running copy that holds
  // the lock but does not listen yet (it may be starting).
  double secondOpenLimit = 2;
};

}  // namespace merbit
