/*
 * Checks that the context builder runs once, on another thread with a large stack, and that its
 * result reaches the caller. A builder that throws must end the process with code 101 and a
 * message, which the death test sees from a child process.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "lib/run_app.h"

namespace {

TEST(ContextThread, BuildsOnceOffTheMainThreadWithAnEightMebibyteStack) {
  const pthread_t main_thread = pthread_self();
  int calls = 0;
  size_t stack = 0;
  bool other_thread = false;
  const uint32_t displacements[] = {7};
  const shell::EmbeddedAssets assets{{}, displacements, {}, {}};
  const shell::AppContext context = tarvel::app::build_context_on_thread(
      assets, [&](shell::EmbeddedAssets given) {
        // These locals are captured by reference, so the builder must have finished before the
        // call returns.
        ++calls;
        other_thread = !pthread_equal(pthread_self(), main_thread);
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        shell::AppContext built;
        built.assets = given;
        built.config.product_name = "TARVEL";
        return built;
      });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(other_thread);
  // At least, because the system may give more than was asked for.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context.config.product_name, "TARVEL");
  // Equal pointers show that the table was passed through as a view, not copied.
  EXPECT_EQ(context.assets.displacements.data(), displacements);
}

TEST(ContextThreadDeathTest, AFailingBuildEndsTheProcessWith101) {
  EXPECT_EXIT(tarvel::app::build_context_on_thread(
                  {}, [](shell::EmbeddedAssets) -> shell::AppContext {
                    throw std::runtime_error("broken");
                  }),
              testing::ExitedWithCode(101),
              "the generated application context failed during its creation");
}

}  // namespace
