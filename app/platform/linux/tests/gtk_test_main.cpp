// The entry of the desktop tests: GoogleTest on an open GTK display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run through with_display.sh\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
