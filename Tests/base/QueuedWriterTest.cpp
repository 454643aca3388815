#include "base/QueuedWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using base::QueuedWriter;
using std::chrono::milliseconds;

std::string notice(unsigned long dropped) {
    return "dropped " + std::to_string(dropped) + "\n";
}

std::string text(int i) {
    return "text " + std::to_string(i) + std::string(90, '.') + "\n";
}

/// A pipe whose read end the test reads when it chooses.
struct Pipe {
    Pipe() {
        EXPECT_EQ(0, pipe(fds));
        for (int fd : fds)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
#ifdef F_SETPIPE_SZ
        fcntl(fds[1], F_SETPIPE_SZ, 4096); // the smallest: filled at once
#endif
    }
    /// Fills the pipe until a write would block; returns what it wrote.
    std::string fill() const {
        std::string written;
        std::string const chunk(512, 'f');
        int const flags = fcntl(fds[1], F_GETFL);
        fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
        for (ssize_t n; (n = write(fds[1], chunk.data(), chunk.size())) > 0;)
            written.append(chunk, 0, static_cast<std::size_t>(n));
        fcntl(fds[1], F_SETFL, flags);
        return written;
    }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    /// A thread that appends all it reads to `got` until the write end is closed.
    std::thread reader(std::string& got) const {
        return std::thread([this, &got] {
            char buffer[512];
            for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
                got.append(buffer, static_cast<std::size_t>(n));
        });
    }
    /// Closes the write end, so that the reader meets the end of the file;
    /// fds[1] leads to /dev/null afterwards.
    void closeWriteEnd() {
        close(fds[1]);
        fds[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    int fds[2];
};

TEST(QueuedWriter, WritesEachTextWholeAndInOrder) {
    Pipe pipe;
    std::string expected;
    std::string got;
    std::thread reader = pipe.reader(got);
    {
        QueuedWriter writer(pipe.fds[1], &notice);
        for (int i = 0; i < 100; ++i) {
            writer.write(text(i));
            expected += text(i);
        }
        EXPECT_TRUE(writer.drain());
        EXPECT_EQ(0u, writer.dropped());
    }
    pipe.closeWriteEnd();
    reader.join();
    EXPECT_EQ(expected, got);
}

// Nobody reads: every write() call returns at once, what does not fit into
// the queue once the writer has been held for its patience is dropped, and
// once the reader takes the output the count of the dropped texts follows
// what the pipe and the queue held, once.
TEST(QueuedWriter, DropsWhatDoesNotFitWhileNobodyReadsAndThenSaysHowManyOnce) {
    Pipe pipe;
    std::string const filler = pipe.fill();
    ASSERT_FALSE(filler.empty());
    QueuedWriter writer(pipe.fds[1], &notice, 1000, milliseconds(20));
    int const count = 200;
    writer.write(text(0));
    std::this_thread::sleep_for(milliseconds(200)); // held in its write() of text 0
    for (int i = 1; i < count; ++i)
        writer.write(text(i));
    unsigned long const dropped = writer.dropped();
    EXPECT_GT(dropped, 0u);
    EXPECT_FALSE(writer.drain(milliseconds(50))) << "the writer is stuck in write()";

    std::string got;
    std::thread reader = pipe.reader(got);
    EXPECT_TRUE(writer.drain());
    pipe.closeWriteEnd();
    reader.join();

    std::string const told = notice(dropped);
    ASSERT_GE(got.size(), told.size());
    EXPECT_EQ(told, got.substr(got.size() - told.size())) << got;
    std::string const texts = got.substr(0, got.size() - told.size());
    std::string expected = filler;
    for (int i = 0; i < count - static_cast<int>(dropped); ++i)
        expected += text(i);
    EXPECT_EQ(expected, texts);
}

// The queue is full and the writer is held in a write() for a moment (the
// pipe is full), but the reader reads: texts larger than the queue go out
// whole and nothing is dropped.
TEST(QueuedWriter, ATextLargerThanTheQueueGoesOutWholeWhileTheReaderReads) {
    Pipe pipe;
    std::string const filler = pipe.fill();
    ASSERT_FALSE(filler.empty());
    std::string got;
    std::string expected = filler;
    std::thread reader;
    {
        QueuedWriter writer(pipe.fds[1], &notice, 1000, std::chrono::seconds(30));
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 4; ++i) {
                writer.write(text(i));
                expected += text(i);
            }
            std::string const large = "large " + std::string(5000, char('a' + round)) + "\n";
            writer.write(large);
            expected += large;
        }
        EXPECT_EQ(0u, writer.dropped()) << "the writer made progress a moment ago";
        reader = pipe.reader(got);
        EXPECT_TRUE(writer.drain());
        EXPECT_EQ(0u, writer.dropped());
    }
    pipe.closeWriteEnd();
    reader.join();
    EXPECT_EQ(expected, got);
}

} // namespace
