/*
 * Checks that text written while a ScopedCapture lives ends up in its CaptureBuffer, whether it
 * comes through the standard streams or the print helpers. Both tests install the capture streams
 * first and then compare a buffer's whole text. One uses a single thread, the other four threads
 * at once with a buffer apiece.
 */
#include "runner/capture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace runner {
namespace {

TEST(CaptureTest, RoutingLastsForTheGuardsLifetime) {
  install_capture_streams();
  auto buffer = std::make_shared<CaptureBuffer>();
  EXPECT_EQ(current_capture(), nullptr);
  {
    ScopedCapture routing(*buffer);
    EXPECT_EQ(current_capture(), buffer.get());
    std::cout << "n=" << 42 << '\n' << std::flush;
    std::cerr << "e";
    std::clog << "l";
    print_stdout("o");
    print_stderr("r\n");
    std::cout.put('x');
    std::cout.write("yz", 2);
  }
  EXPECT_EQ(current_capture(), nullptr);
  // One buffer takes the three streams and both helpers in call order: e, l, o and r share the
  // second line.
  EXPECT_EQ(buffer->copy(), "n=42\nelor\nxyz");
  EXPECT_TRUE(std::cout.good());
}

TEST(CaptureTest, ThreadsPrintingAtOnceKeepTheirOwnOutput) {
  install_capture_streams();
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::shared_ptr<CaptureBuffer>> buffers;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    buffers.push_back(std::make_shared<CaptureBuffer>());
  }
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, buffer = buffers[t]] {
      ScopedCapture routing(*buffer);
      for (int i = 0; i < kLines; ++i) {
        std::cout << "thread " << t << " line " << i << "\n";
        std::cerr << t;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
      // Another thread's text, or one lost write, would break this exact match.
      expected += "thread " + std::to_string(t) + " line " + std::to_string(i) +
                  "\n" + std::to_string(t);
    }
    EXPECT_EQ(buffers[t]->copy(), expected) << t;
  }
}

}  // namespace
}  // namespace runner
