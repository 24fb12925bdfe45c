#include "core/read_ahead.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/io.hpp"

#include "support/matchers.hpp"

namespace quelta {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorText;

// Hands out data in pieces of 7 bytes, counting what it gave, then fails or throws.
class Source : public Reader {
 public:
  Source(std::string data, bool throws) : data_(std::move(data)), throws_(throws) {}
  Result<size_t> read(std::span<char> buf) override {
    if (pos_ >= data_.size()) {
      if (throws_) throw std::runtime_error("out of buffers");
      return Unexpected(Error::make("broken pipe"));
    }
    size_t n = std::min<size_t>({buf.size(), 7, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  size_t given() const { return pos_; }

 private:
  std::string data_;
  bool throws_;
  std::atomic<size_t> pos_ = 0;
};

std::string letters(size_t n) {
  std::string data;
  for (size_t i = 0; i < n; ++i) data += static_cast<char>('a' + i % 26);
  return data;
}

TEST(ReadAheadChunks, HandOutEverythingInOrderAndStayIntactUntilTheNextCall) {
  std::string data = letters(100000);
  Source source(data, false);
  ReadAheadReader ahead(source, 1000, 3);
  std::string got;
  char head[10];
  ASSERT_EQ(ahead.read(head).value_or(0), sizeof head);  // a read, then views of the rest
  got.append(head, sizeof head);
  Result<std::span<const char>> chunk;
  while ((chunk = ahead.readChunk()) && !chunk->empty()) {
    std::string copy(chunk->data(), chunk->size());
    std::this_thread::sleep_for(100us);  // the producer refills its other chunks meanwhile
    ASSERT_EQ(std::string(chunk->data(), chunk->size()), copy);
    got += copy;
  }
  ASSERT_FALSE(chunk);
  EXPECT_THAT(chunk.error(), ErrorText("broken pipe"));
  EXPECT_EQ(got, data);
}

TEST(ReadAheadChunks, TheLeadOverAnIdleConsumerIsBounded) {
  std::string data = letters(1 << 20);
  Source source(data, false);
  ReadAheadReader ahead(source, 1000, 3);
  // The producer queues three chunks and fills a fourth, then waits for the consumer: once the
  // three are in (on a loaded machine that may take a while), it gets no further.
  for (auto end = std::chrono::steady_clock::now() + 10s;
       source.given() < 3 * 250u && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(1ms);
  EXPECT_GE(source.given(), 3 * 250u);
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(source.given(), 4 * 1000u);
}

TEST(ReadAheadChunks, AnExceptionOfTheSourceBecomesTheReadersError) {
  Source source(letters(5000), true);
  ReadAheadReader ahead(source, 64, 2);
  auto all = readAll(ahead);
  ASSERT_FALSE(all);
  EXPECT_THAT(all.error(), ErrorText("read ahead: out of buffers"));
}

// Gives its data in small pieces, then fails.
class FailingAfter : public Reader {
 public:
  explicit FailingAfter(std::string data) : data_(std::move(data)) {}
  Result<size_t> read(std::span<char> buf) override {
    if (pos_ >= data_.size()) return Unexpected(Error::make("broken pipe"));
    size_t n = std::min<size_t>({buf.size(), 7, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

TEST(ReadAhead, PassesEverythingInOrderThenTheSourceError) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>('a' + i % 26);
  FailingAfter source(data);
  ReadAheadReader ahead(source, 1000, 3);
  std::string got;
  char buf[333];
  Result<size_t> n = 0;
  while ((n = ahead.read(buf)) && *n > 0) got.append(buf, *n);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "broken pipe");
  EXPECT_EQ(got, data);
}

TEST(ReadAhead, EndsCleanlyAtTheEndOfTheSource) {
  std::string data(5000, 'x');
  StringReader source(data);
  ReadAheadReader ahead(source, 64, 2);
  auto all = readAll(ahead);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, data);
}

}  // namespace
}  // namespace quelta
