// Kept bodies sent from files: which bodies get one, where, and that what
// goes out is byte for byte what the same server writes from memory.
#include "http/body_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "http/reply.hpp"
#include "http/server.hpp"
#include "support/raw_client.hpp"
#include "support/temp_dir.hpp"

using namespace vorlane;

namespace {

std::string fileText(const BodyFile& f) {
    std::string out(f.size(), '\0');
    EXPECT_EQ(::pread(f.fd(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
}

std::string sample(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
    return s;
}

TEST(BodyFiles, ABodyGetsItsFileOnItsSecondSendWithinTheBudget) {
    BodyFiles files(1000, 36000);  // bodies of 1,000 to 9,000 bytes, four files of 8,000
    auto a = shareBytes(sample(8000, 'a'));
    auto small = shareBytes(sample(999, 's'));
    auto large = shareBytes(sample(9001, 'l'));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(files.find(small, small->plain()));
        EXPECT_FALSE(files.find(large, large->plain()));
        EXPECT_FALSE(files.find(nullptr, a->plain()));
    }
    EXPECT_FALSE(files.find(a, a->plain()));
    auto file = files.find(a, a->plain());
    ASSERT_TRUE(file);
    EXPECT_EQ(fileText(*file), a->plain());
    EXPECT_EQ(files.find(a, a->plain()), file);

    // Over the budget the least recently sent file goes (and is made again
    // when that body comes back); a send still holding it keeps reading it.
    std::vector<std::shared_ptr<const SharedBytes>> others;
    for (char c : {'b', 'c', 'd', 'e'}) {
        others.push_back(shareBytes(sample(8000, c)));
        EXPECT_FALSE(files.find(others.back(), others.back()->plain()));
        EXPECT_TRUE(files.find(others.back(), others.back()->plain()));
    }
    EXPECT_EQ(fileText(*file), a->plain());
    auto remade = files.find(a, a->plain());
    ASSERT_TRUE(remade);
    EXPECT_NE(remade, file);
    EXPECT_EQ(fileText(*remade), a->plain());

    // Bytes whose owner is gone are forgotten, even if new bytes take
    // their place.
    a.reset();
    auto again = shareBytes(sample(8000, 'z'));
    EXPECT_FALSE(files.find(again, again->plain()));
}

// Unnamed files in a directory that can hold them; sealed memory files
// without one, or when it cannot. The bytes are the body's either way.
TEST(BodyFiles, FilesAreMadeInTheDirectoryOrElseInMemory) {
    TempDir dir;
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "the temporary directory holds no unnamed files";
    ::close(probe);
    const struct {
        std::string dir;
        bool inDir;
    } cases[] = {{dir.path().string(), true}, {"", false}, {dir.file("missing"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("dir " + c.dir);
        BodyFiles files(1000, 36000, c.dir);
        auto body = shareBytes(sample(8000, 'f'));
        EXPECT_FALSE(files.find(body, body->plain()));
        auto file = files.find(body, body->plain());
        ASSERT_TRUE(file);
        EXPECT_EQ(fileText(*file), body->plain());
        std::error_code ec;
        const std::string target =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file->fd()), ec).string();
        EXPECT_EQ(target.starts_with(dir.path().string() + "/"), c.inDir) << target;
        EXPECT_EQ(target.starts_with("/memfd:"), !c.inDir) << target;
    }
}

TEST(BodyFiles, AnswersFromFilesAreTheAnswersFromMemory) {
    const auto kept = shareBytes(sample(300000, 'k'));
    Router router;
    router.fallback([](const Request&) { return textError(404, "404 page not found"); });
    router.handle("/kept", [&](const Request&) { return sharedReply("application/json", kept); });
    auto serve = [&](std::shared_ptr<BodyFiles> files) {
        ServerOptions opt;
        opt.bodyFiles = std::move(files);
        auto server = std::make_unique<HttpServer>(router, opt);
        EXPECT_TRUE(server->listen("0"));
        return server;
    };
    auto fromMemory = serve(nullptr);
    auto fromFiles = serve(std::make_shared<BodyFiles>(64 << 10, 8u << 20));
    std::thread t1([&] { (void)fromMemory->run(); });
    std::thread t2([&] { (void)fromFiles->run(); });

    // Three rounds on one kept-alive connection each, pipelined: the first
    // round is written from memory everywhere, the next ones from files.
    const std::string rounds =
        "GET /kept HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /kept HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n"
        "HEAD /kept HTTP/1.1\r\nHost: x\r\n\r\n";
    RawClient memory(fromMemory->port()), files(fromFiles->port());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(memory.send(rounds));
        ASSERT_TRUE(files.send(rounds));
        for (bool head : {false, false, true}) {
            auto want = memory.read(head);
            auto got = files.read(head);
            ASSERT_TRUE(want && got);
            EXPECT_EQ(got->status, 200u);
            EXPECT_EQ(got->body, want->body);
            auto withoutDate = [](std::vector<std::pair<std::string, std::string>> h) {
                std::erase_if(h, [](const auto& kv) { return kv.first == "Date"; });
                return h;
            };
            EXPECT_EQ(withoutDate(got->headers), withoutDate(want->headers));
        }
    }
    fromMemory->stop();
    fromFiles->stop();
    t1.join();
    t2.join();
}

// A peer that goes away in the middle of a body from a file costs its
// connection only (sendfile cannot be told not to raise SIGPIPE).
TEST(BodyFiles, APeerGoneMidBodyCostsItsConnectionOnly) {
    const auto huge = shareBytes(sample(16u << 20, 'h'));
    Router router;
    router.fallback([](const Request&) { return textError(404, "404 page not found"); });
    router.handle("/huge", [&](const Request&) { return sharedReply("application/octet-stream", huge); });
    ServerOptions opt;
    opt.bodyFiles = std::make_shared<BodyFiles>(64 << 10, 128u << 20);
    HttpServer server(router, opt);
    ASSERT_TRUE(server.listen("0"));
    std::thread serving([&] { (void)server.run(); });
    for (int i = 0; i < 3; ++i) {
        {
            RawClient gone(server.port());
            ASSERT_TRUE(gone.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n"));
        }  // closed with the answer unread: a reset
        auto whole = httpRequest(server.port(), "GET", "/huge");
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->body.size(), huge->plain().size());
        EXPECT_TRUE(whole->body == huge->plain());
    }
    server.stop();
    serving.join();
}

}  // namespace
