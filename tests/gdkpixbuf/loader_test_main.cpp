// The main of a test program that drives a build of the loader module through
// gdk-pixbuf: the module named by OXLUN_LOADER_MODULE is the only loader.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/gdkpixbuf/loader_environment.h"

namespace {

class Registration : public ::testing::Environment {
 public:
  // gtest would report every test skipped, which ctest counts as a pass; a
  // loader that can't even be registered must fail the run instead.
  void SetUp() override {
    const std::string failure = environment_.Prepare(OXLUN_LOADER_MODULE);
    if (!failure.empty()) {
      std::fprintf(stderr, "the loader could not be registered: %s\n", failure.c_str());
      std::exit(1);
    }
  }
  void TearDown() override { environment_.Remove(); }

 private:
  oxlun::testing::LoaderEnvironment environment_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Registration);
  return RUN_ALL_TESTS();
}
