#include "install/Installator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "InstallatorFixture.h"
#include "support/LogCapture.h"

namespace vantrell {
namespace {

using test::InstallatorFixture;
using test::LogCapture;
using test::payloadOf;
using test::readFile;
using test::writeFile;

using InstallatorTest = InstallatorFixture;

// Deadlines are in microseconds. The tests write the time-outs out as routers and operators rely
// on them (60 s offer, 24 h preparation, 30 s transfer and finish, 3 s after "WTRM"), so that a
// changed constant in the code fails here.
constexpr uint64_t kSecond = 1'000'000;
constexpr uint64_t kHour = 3600 * kSecond;

// Bytes step by 31 modulo 256, so the pattern repeats every 256 bytes: seed 7 gives 7, 38, 69 and
// so on. A chunk of 1452 bytes is no multiple of 256, so the first byte of each chunk is 212
// further on (modulo 256) than that of the chunk before, and a skipped, doubled or swapped
// neighbour shows up in a comparison. Two seeds differ at every position.
std::string pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) & 0xFF);
    }
    return bytes;
}

// "keep" follows keepConfig alone. "removeBranding" needs both a router that has branding and a
// job that does not keep it, so the last row, with neither flag set, offers nothing.
TEST_F(InstallatorTest, OfferCarriesTheChoices) {
    struct Case {
        uint8_t keepConfig, hasBranding, keepBranding;
        const char* payload;
    };
    const Case cases[] = {
        {0, 0, 1, "OFFR\n\n"},
        {1, 0, 1, "OFFR\n\nkeep\n"},
        {0, 1, 0, "OFFR\n\nremoveBranding\n"},
        {1, 1, 0, "OFFR\n\nkeep\nremoveBranding\n"},
        {0, 1, 1, "OFFR\n\n"},
        {0, 0, 0, "OFFR\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        Target t = job();
        t.keepConfig = c.keepConfig;
        t.hasBranding = c.hasBranding;
        t.keepBranding = c.keepBranding;
        // The link lives as long as the test, so the previous case's offer has to go before the
        // count of one below can hold.
        link.sent.clear();
        start(t);
        ASSERT_EQ(link.sent.size(), 1u);
        EXPECT_EQ(payloadOf(link.sent[0]), c.payload);
    }
}

TEST_F(InstallatorTest, CreationSendsTheOffer) {
    LogCapture log;
    Target t = job();
    t.scriptPath = "/some/script.rsc";
    start(t);
    LinkHeader header = test::headerOf(link.last);
    EXPECT_EQ(header.source, link.own());
    EXPECT_EQ(header.destination, test::kRouterMac);
    // The offer is the first datagram of the exchange, so it carries number 1 and acknowledges 0,
    // as nothing has been heard from the router yet.
    EXPECT_EQ(header.seq, 1);
    EXPECT_EQ(header.ack, 0);
    EXPECT_EQ(status(), TargetStatus::Installing);
    EXPECT_EQ(statusText(), "Sending offer...");
    EXPECT_EQ(installator->state(), InstallState::OfferSent);
    EXPECT_EQ(installator->deadline(), clock.micros() + 60 * kSecond);
    EXPECT_TRUE(log.contains("script: /some/script.rsc"));
    // Destroyed here, while the capture still exists. Left to the fixture's destructor, the line
    // would be logged after the capture had gone.
    installator.reset();
    EXPECT_TRUE(log.contains("~Installator()"));
}

// With no packages and no script, the first "RETR" already gets the bare "FILE\n" that ends the
// list of files. This is the shortest successful path, and it checks the deadline at each change
// of state.
TEST_F(InstallatorTest, EmptyJobGoesFromOfferToReboot) {
    LogCapture log;
    start(job());

    EXPECT_EQ(say("YACK"), 1u);
    EXPECT_EQ(lastPayload(), "");
    EXPECT_EQ(statusText(), "Formatting harddrive...");
    EXPECT_EQ(installator->deadline(), clock.micros() + 24 * kHour);
    EXPECT_TRUE(log.contains("prepare ok"));

    // advance() counts milliseconds while deadlines are in microseconds, so this is one hour, well
    // inside the 24 h allowed for preparation. The 30 s checked after "STRT" then run from the new
    // time, not from the start of the preparation.
    clock.advance(3600 * 1000);  // the disk may take hours
    EXPECT_EQ(say("STRT"), 1u);
    EXPECT_EQ(lastPayload(), "");
    EXPECT_TRUE(log.contains("format ok"));
    EXPECT_EQ(installator->deadline(), clock.micros() + 30 * kSecond);

    EXPECT_EQ(say("RETR"), 1u);
    EXPECT_EQ(lastPayload(), "FILE\n");
    EXPECT_EQ(status(), TargetStatus::WaitingReboot);
    EXPECT_EQ(statusText(), "Done");
    EXPECT_EQ(installator->state(), InstallState::Finishing);
    EXPECT_EQ(installator->deadline(), clock.micros() + 30 * kSecond);

    // No reboot has been asked for yet, so "WTRM" gets no answer. It does replace the 30 s
    // deadline with the short one of 3 s.
    EXPECT_EQ(say("WTRM"), 0u);
    EXPECT_EQ(installator->deadline(), clock.micros() + 3 * kSecond);

    // "WTRM" has been heard, so the command goes out at once. ARebootAskedBeforeWtrmWaitsForIt
    // covers the other order.
    installator->sendReboot();
    EXPECT_EQ(lastPayload(), "TERM\nInstallation successful\n");
    EXPECT_EQ(statusText(), "Sending reboot command...");
    EXPECT_TRUE(log.contains("rebooting"));
    EXPECT_TRUE(log.contains("sending: TERM\nInstallation successful"));
    EXPECT_EQ(status(), TargetStatus::WaitingReboot);

    // Sending the command does not finish the install: the status stays WaitingReboot until the 3
    // s are over. Silence after "WTRM" counts as success, and the deadline of 0 then means that
    // nothing is being waited for.
    clock.advance(3000);
    installator->onTimeout();
    EXPECT_EQ(status(), TargetStatus::Done);
    EXPECT_EQ(statusText(), "Installation finished successfully");
    EXPECT_EQ(installator->deadline(), 0u);
    EXPECT_TRUE(installator->finished());
}

// Full chunks of 1452 bytes, then what is left.
std::vector<size_t> chunksOf(size_t size) {
    std::vector<size_t> chunks(size / 1452, 1452);
    // Without this check a multiple of 1452 would get an extra chunk of 0 bytes. 2904 gives two
    // chunks of 1452, and the empty datagram that ends a file is checked separately by the test.
    if (size % 1452 != 0) {
        chunks.push_back(size % 1452);
    }
    return chunks;
}

// The file reads of a transfer: one per datagram, or 64 KiB at a time ahead of the datagrams.
LinkIoOptions readAhead(bool on) {
    // Starts from the plain options so that the two runs of a case differ in the read-ahead alone.
    LinkIoOptions io = LinkIoOptions::plain();
    io.readAhead = on;
    return io;
}

// For each file the router asks once for the header, once per chunk and once for the empty
// datagram that marks the end. An empty file therefore takes two requests, header and end, before
// the next header. The expected datagrams are the same with read-ahead and without.
TEST_F(InstallatorTest, FilesGoOutInChunksOf1452Bytes) {
    struct Case {
        size_t size;
        std::vector<size_t> chunks;
        bool readAhead;
    };
    // With 64 KiB blocks this is 132,072 bytes: 90 full chunks and one of 1392. The first block
    // holds 45 whole chunks (65,340 bytes) and 196 bytes of the 46th, so that chunk has to be
    // joined from two blocks without a short datagram or a gap.
    const size_t beyondTheReadAhead = 2 * kReadAheadSize + 1000;
    const Case cases[] = {
        {3000, {1452, 1452, 96}, false},
        {2904, {1452, 1452}, false},
        {0, {}, false},
        {1, {1}, false},
        {3000, {1452, 1452, 96}, true},
        {0, {}, true},
        {1, {1}, true},
        {beyondTheReadAhead, chunksOf(beyondTheReadAhead), false},
        {beyondTheReadAhead, chunksOf(beyondTheReadAhead), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.readAhead ? " with read-ahead" : ""));
        link.setIoOptions(readAhead(c.readAhead));
        std::string bytes = pattern(c.size, 7);
        writeFile(packages.file("a.npk"), bytes);
        writeFile(packages.file("b.npk"), "next");
        LogCapture log;
        Target t = job({"a.npk", "b.npk"});
        // Has nothing to do with the file sizes on purpose: the total must be reported as the job
        // gave it, not worked out from the files.
        t.progressTotal = 1234;
        link.sent.clear();
        start(t);
        reachTransfer();

        EXPECT_EQ(say("RETR"), 1u);
        EXPECT_EQ(lastPayload(), "FILE\na.npk\n" + std::to_string(c.size) + "\n");
        EXPECT_EQ(statusText(), "Transferring: a.npk");
        EXPECT_TRUE(log.contains("sending a.npk, size: " + std::to_string(c.size)));
        std::string received;
        for (size_t chunk : c.chunks) {
            EXPECT_EQ(say("RETR"), 1u);
            EXPECT_EQ(lastPayload().size(), chunk);
            received += lastPayload();
        }
        EXPECT_EQ(received, bytes);
        // Payload bytes alone are counted. The header sent before them adds nothing.
        EXPECT_EQ(installator->progress().progressDone, c.size);
        EXPECT_EQ(installator->progress().progressTotal, 1234u);
        EXPECT_EQ(say("RETR"), 1u);
        EXPECT_EQ(lastPayload(), "");  // end of file
        EXPECT_EQ(say("RETR"), 1u);
        EXPECT_EQ(lastPayload(), "FILE\nb.npk\n4\n");
        EXPECT_EQ(statusText(), "Transferring: b.npk");
    }
}

TEST_F(InstallatorTest, ProgressNamesTheFileOfAllAndTheSpeedWhileFilesGo) {
    writeFile(packages.file("a.npk"), pattern(14520, 3));
    writeFile(packages.file("b.npk"), "next");
    Target t = job({"a.npk", "b.npk"});
    t.progressTotal = 14524;
    start(t);
    auto progress = [&] { return installator->progress(); };
    // The file number counts from 1 once the first header has gone out, so 0 means that no file
    // has been started.
    EXPECT_EQ(progress().fileNumber, 0u);
    EXPECT_EQ(progress().fileCount, 2u);
    reachTransfer();
    EXPECT_EQ(progress().bytesPerSecond, 0u);
    say("RETR");
    EXPECT_EQ(progress().fileNumber, 1u);
    // Ten chunks of 1452 bytes, one every 100 ms: 14520 bytes/s.
    for (int i = 0; i < 10; ++i) {
        // The time has to pass before the request, so that the tenth chunk goes out exactly one
        // second after the header: 10 x 1452 bytes in 1000 ms.
        clock.advance(100);
        say("RETR");
    }
    EXPECT_EQ(progress().progressDone, 14520u);
    EXPECT_EQ(progress().bytesPerSecond, 14520u);
    say("RETR");  // end of a.npk
    say("RETR");
    EXPECT_EQ(progress().fileNumber, 2u);
    EXPECT_EQ(progress().fileCount, 2u);
    // The router stalls: the speed falls to nothing.
    clock.advance(5000);
    // No datagram has come in during these 5 s, so the speed has to be worked out against the
    // clock when progress() is called. A figure stored with the last chunk would still read 14520.
    EXPECT_EQ(progress().bytesPerSecond, 0u);
    // Once the files are over there is no speed to show.
    say("RETR");
    // These requests, with the one before them, take the 4 bytes of b.npk, its end, and the
    // "FILE\n" that moves the status to WaitingReboot.
    say("RETR");
    say("RETR");
    ASSERT_EQ(status(), TargetStatus::WaitingReboot);
    EXPECT_EQ(progress().bytesPerSecond, 0u);
}

// The router is told the last part of the path only, while the status text shows the path as the
// job lists it. The second directory lies outside packageDir, so d.npk can be found only if its
// full path is used unchanged.
TEST_F(InstallatorTest, RelativePathsOpenBelowTheDirectoryAndFullPathsAsListed) {
    std::filesystem::create_directories(packages.file("sub/dir"));
    writeFile(packages.file("sub/dir/c.npk"), "ccc");
    test::TempDir elsewhere;
    writeFile(elsewhere.file("d.npk"), "dddd");
    start(job({"sub/dir/c.npk", elsewhere.file("d.npk")}));
    reachTransfer();
    say("RETR");
    EXPECT_EQ(lastPayload(), "FILE\nc.npk\n3\n");
    EXPECT_EQ(statusText(), "Transferring: sub/dir/c.npk");
    say("RETR");
    EXPECT_EQ(lastPayload(), "ccc");
    say("RETR");
    say("RETR");
    EXPECT_EQ(lastPayload(), "FILE\nd.npk\n4\n");
    EXPECT_EQ(statusText(), "Transferring: " + elsewhere.file("d.npk"));
    say("RETR");
    EXPECT_EQ(lastPayload(), "dddd");
}

TEST_F(InstallatorTest, ScriptGoesLastAsAutorun) {
    writeFile(packages.file("a.npk"), "aa");
    Target t = job({"a.npk"});
    // job() sets this to 1, which leaves the install without a script. Cleared, and with a baud
    // rate given, the job yields a script of one line.
    t.applyDefaultConfig = 0;
    t.baudRate = 115200;
    start(t);
    std::string script = installator->scriptFile();
    ASSERT_FALSE(script.empty());
    // A memory file linked nowhere, so nothing is left in the temporary directory.
    auto isScript = [&] {
        // The error code keeps read_symlink from throwing once the descriptor is closed: the
        // result is then an empty path, which does not match. The link's target is compared, not
        // its mere existence, because a descriptor number can be taken again by another file.
        std::error_code error;
        return std::filesystem::read_symlink(script, error).string().find("autorun.scr") !=
               std::string::npos;
    };
    // rfind() with position 0 can match at the start of the string alone, so this checks the
    // prefix.
    EXPECT_EQ(script.rfind("/proc/self/fd/", 0), 0u);
    EXPECT_TRUE(isScript());
    // The fixture points TMPDIR at scriptDir, so a script written as an ordinary temporary file
    // would show up here.
    EXPECT_TRUE(std::filesystem::is_empty(scriptDir));
    reachTransfer();
    say("RETR");  // a.npk header
    say("RETR");  // its data
    say("RETR");  // its end
    say("RETR");
    std::string text = "/port set [/port find] baud-rate=115200\n";
    // The text is 40 bytes long, so the header reads "FILE\nautorun.scr\n40\n" and the progress at
    // the end is 2 + 40 = 42.
    EXPECT_EQ(lastPayload(), "FILE\nautorun.scr\n" + std::to_string(text.size()) + "\n");
    EXPECT_EQ(statusText(), "Transferring: configuration");
    say("RETR");
    EXPECT_EQ(lastPayload(), text);
    say("RETR");
    EXPECT_EQ(lastPayload(), "");
    say("RETR");
    EXPECT_EQ(lastPayload(), "FILE\n");
    // The script data counts into the progress like package data.
    EXPECT_EQ(installator->progress().progressDone, 2 + text.size());
    // The script's descriptor belongs to the Installator and is closed with it, so the path from
    // scriptFile() must not be used after this.
    installator.reset();
    EXPECT_FALSE(isScript());
}

// The acknowledgement in a repeated "RETR" tells two situations apart. One below our chunk's
// number means the chunk was lost and goes out again; the chunk's own number means it arrived, and
// nothing is sent.
TEST_F(InstallatorTest, ARepeatResendsTheLastDatagramUnchanged) {
    writeFile(packages.file("a.npk"), pattern(3000, 1));
    start(job({"a.npk"}));
    reachTransfer();
    say("RETR");
    say("RETR");
    // A copy, because the next send overwrites link.last.
    std::vector<uint8_t> chunk = link.last;
    uint32_t done = installator->progress().progressDone;

    // The router missed our chunk and repeats its "RETR" (same seq, old ack).
    std::vector<uint8_t> retr =
        test::rawDatagram(test::kRouterMac, link.own(), test::headerOf(router.repeat()).seq,
                          static_cast<uint16_t>(test::headerOf(chunk).seq - 1), "RETR");
    EXPECT_EQ(deliver(retr), 1u);
    EXPECT_EQ(link.last, chunk);
    // Bytes are counted when a chunk is first sent. Counting them again here would push the
    // progress past the real total on a link that loses datagrams.
    EXPECT_EQ(installator->progress().progressDone, done);

    // A repeat that already acknowledges our chunk needs no answer.
    std::vector<uint8_t> seen =
        test::rawDatagram(test::kRouterMac, link.own(), test::headerOf(router.repeat()).seq,
                          test::headerOf(chunk).seq, "RETR");
    EXPECT_EQ(deliver(seen), 0u);
    EXPECT_EQ(installator->progress().progressDone, done);

    // The transfer then goes on where it was.
    say("RETR");
    EXPECT_EQ(test::headerOf(link.last).seq, test::headerOf(chunk).seq + 1);
    EXPECT_EQ(lastPayload().size(), 1452u);
}

TEST_F(InstallatorTest, ARepeatPushesTheDeadlineOutOnlyWhileTheRouterHearsUs) {
    writeFile(packages.file("a.npk"), pattern(3000, 1));
    start(job({"a.npk"}));
    reachTransfer();
    say("RETR");
    uint64_t heard = clock.micros();
    uint16_t routerSeq = test::headerOf(router.repeat()).seq;
    uint16_t ourSeq = test::headerOf(link.last).seq;

    // A router that has our last datagram and repeats itself is alive: it keeps the install.
    clock.advance(20000);
    EXPECT_EQ(deliver(test::rawDatagram(test::kRouterMac, link.own(), routerSeq, ourSeq, "RETR")),
              0u);
    EXPECT_EQ(installator->deadline(), clock.micros() + 30 * kSecond);
    heard = clock.micros();

    // One that never hears our answers repeats without end; each repeat is answered, but
    // the install fails 30 s after the router last had what we sent.
    std::vector<uint8_t> deaf = test::rawDatagram(test::kRouterMac, link.own(), routerSeq,
                                                  static_cast<uint16_t>(ourSeq - 1), "RETR");
    // Seconds 1 to 29 each bring one answer and leave the deadline where it was. At second 30 the
    // deadline is reached and the install is timed out. The limit of 40 ends the loop even if
    // repeats were to push the deadline out, and the checks after it would then fail.
    for (int second = 1; second <= 40 && installator->deadline() != 0; ++second) {
        clock.advance(1000);
        if (installator->deadline() <= clock.micros()) {
            installator->onTimeout();
            break;
        }
        EXPECT_EQ(deliver(deaf), 1u);
        EXPECT_EQ(installator->deadline(), heard + 30 * kSecond);
    }
    EXPECT_EQ(status(), TargetStatus::Failed);
    EXPECT_EQ(statusText(), "Installation failed: No response from router, timeout");
}

// say() gives each reply a new sequence number, so these are new replies out of turn and not
// repeats, which would be answered or ignored. The "YAC" row checks that the beginning of a
// command is not taken for the command.
TEST_F(InstallatorTest, UnexpectedRepliesFailTheInstall) {
    struct Case {
        const char* name;
        std::vector<std::string> before;  // replies that reach the state
        const char* reply;
    };
    const Case cases[] = {
        {"offer", {}, "STRT"},
        {"offer, short payload", {}, "YAC"},
        {"offer, empty payload", {}, ""},
        {"preparing", {"YACK"}, "YACK"},
        {"transferring", {"YACK", "STRT"}, "WTRM"},
        {"transferring a file", {"YACK", "STRT", "RETR"}, "STRT"},
        {"finishing", {"YACK", "STRT", "RETR", "RETR", "RETR", "RETR"}, "RETR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(packages.file("a.npk"), "a");
        start(job({"a.npk"}));
        for (const std::string& reply : c.before) {
            say(reply);
        }
        // Makes sure that the failure comes from the reply under test and not from one of those
        // that lead up to it.
        ASSERT_FALSE(installator->finished());
        LogCapture log;
        EXPECT_EQ(say(c.reply), 0u);
        EXPECT_EQ(status(), TargetStatus::Failed);
        EXPECT_EQ(statusText(), "Installation failed: bad router response");
        // In the last case one byte of a.npk had already been sent, so a failure sets the progress
        // back to 0.
        EXPECT_EQ(installator->progress().progressDone, 0u);
        EXPECT_EQ(installator->deadline(), 0u);
        EXPECT_TRUE(log.contains("fail: bad router response"));
        // A failed install sends nothing more, whatever the router repeats.
        EXPECT_EQ(repeat(), 0u);
    }
}

// What silence means depends on "WTRM". Without it each time-out is a failure, even when all the
// files have been sent; after it, the router is taken to have rebooted and the install is Done.
TEST_F(InstallatorTest, SilenceFailsEveryStateButFinishing) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        uint64_t timeout;
        TargetStatus result;
    };
    const Case cases[] = {
        {"offer", {}, 60 * kSecond, TargetStatus::Failed},
        {"preparing", {"YACK"}, 24 * kHour, TargetStatus::Failed},
        {"transferring", {"YACK", "STRT"}, 30 * kSecond, TargetStatus::Failed},
        // A router that never said "WTRM" may still be waiting for the end of the files.
        {"no more files", {"YACK", "STRT", "RETR"}, 30 * kSecond, TargetStatus::Failed},
        {"waiting reboot", {"YACK", "STRT", "RETR", "WTRM"}, 3 * kSecond, TargetStatus::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(job());
        for (const std::string& reply : c.replies) {
            say(reply);
        }
        EXPECT_EQ(installator->deadline(), clock.micros() + c.timeout);
        // Microseconds to milliseconds: 30 * kSecond is 30,000,000 and advances the clock by
        // 30,000. This lands exactly on the deadline, which already counts as expired.
        clock.advance(c.timeout / 1000);
        LogCapture log;
        installator->onTimeout();
        EXPECT_EQ(status(), c.result);
        EXPECT_EQ(installator->deadline(), 0u);
        if (c.result == TargetStatus::Failed) {
            EXPECT_EQ(statusText(), "Installation failed: No response from router, timeout");
            EXPECT_TRUE(log.contains("fail: No response from router, timeout"));
        } else {
            EXPECT_EQ(statusText(), "Installation finished successfully");
        }
    }
}

TEST_F(InstallatorTest, ARebootAskedBeforeWtrmWaitsForIt) {
    LogCapture log;
    start(job());
    reachTransfer();
    // The router's "RETR" is answered with "FILE\n", which the router misses.
    std::vector<uint8_t> retr = router.next("RETR");
    // Handed over directly because deliver() would follow the answer with router.heard(), and the
    // fake router would then know of the "FILE\n" that it is meant to have missed.
    installator->onDatagram(retr.data(), retr.size());
    ASSERT_EQ(payloadOf(link.last), "FILE\n");
    ASSERT_EQ(status(), TargetStatus::WaitingReboot);

    size_t sent = link.sendCount;
    // The request is remembered and shown in the status text, but nothing is sent: "FILE\n" must
    // stay the last datagram, as it is what the router needs to be sent again.
    installator->sendReboot();
    EXPECT_EQ(link.sendCount, sent) << "the reboot command went out before \"WTRM\"";
    EXPECT_EQ(statusText(), "Sending reboot command...");

    // The router asks again and still gets the end of the files.
    EXPECT_EQ(repeat(), 1u);
    EXPECT_EQ(lastPayload(), "FILE\n");
    EXPECT_FALSE(log.contains("rebooting"));

    // The waiting request turns the answer to "WTRM" into the reboot command. Without a request,
    // "WTRM" gets no answer, as in EmptyJobGoesFromOfferToReboot.
    EXPECT_EQ(say("WTRM"), 1u);
    EXPECT_EQ(lastPayload(), "TERM\nInstallation successful\n");
    EXPECT_TRUE(log.contains("rebooting"));
    // A lost reboot command goes again on the router's repeated "WTRM", and only once per
    // repeat; a second Reboot press sends nothing more.
    EXPECT_EQ(repeat(), 1u);
    EXPECT_EQ(lastPayload(), "TERM\nInstallation successful\n");
    sent = link.sendCount;
    installator->sendReboot();
    EXPECT_EQ(link.sendCount, sent);

    clock.advance(3000);
    installator->onTimeout();
    EXPECT_EQ(status(), TargetStatus::Done);
    EXPECT_EQ(statusText(), "Installation finished successfully");
}

// The failure text has to survive a late Reboot press; otherwise the operator would lose the
// reason for the failure.
TEST_F(InstallatorTest, AFinishedInstallTakesNoRebootCommand) {
    start(job());
    say("YACK");
    clock.advance(24 * kHour / 1000);
    installator->onTimeout();
    ASSERT_EQ(status(), TargetStatus::Failed);
    size_t sent = link.sendCount;
    installator->sendReboot();
    EXPECT_EQ(link.sendCount, sent);
    EXPECT_EQ(statusText(), "Installation failed: No response from router, timeout");
}

TEST_F(InstallatorTest, DatagramsAfterTheEndChangeNothing) {
    start(job());
    clock.advance(60000);
    installator->onTimeout();
    ASSERT_TRUE(installator->finished());
    LogCapture log;
    // "YACK" is the very reply that the offer was waiting for, so it is refused for coming too
    // late and not for its content.
    EXPECT_EQ(say("YACK"), 0u);
    EXPECT_TRUE(log.contains("finished"));
    EXPECT_EQ(status(), TargetStatus::Failed);
    EXPECT_EQ(installator->deadline(), 0u);
}

TEST_F(InstallatorTest, BadPacketsAreLoggedAndIgnored) {
    start(job());
    uint64_t deadline = installator->deadline();
    clock.advance(1000);
    LogCapture log;
    MacAddress stranger{{0x02, 0x52, 0x53, 0, 0, 9}};
    EXPECT_EQ(deliver(test::rawDatagram(stranger, link.own(), 1, 1, "YACK")), 0u);
    EXPECT_EQ(installator->state(), InstallState::OfferSent);
    EXPECT_EQ(installator->deadline(), deadline);
    EXPECT_TRUE(log.contains("* invalid source"));
    EXPECT_TRUE(
        log.contains("bad packet received: Src: 02:52:53:00:00:09\tDst: 02:00:00:00:00:01"));
    EXPECT_TRUE(log.contains("Payload: 4"));
    EXPECT_TRUE(log.contains("SeqNum: 1\tAckNum: 1"));
    EXPECT_TRUE(log.contains("Data: YACK"));
}

// A package is opened when its turn comes, so the offer and the preparation still go through and
// the first "RETR" is what fails. The number in brackets in the log is errno, here ENOENT.
TEST_F(InstallatorTest, AMissingPackageFailsOnlyThisInstall) {
    start(job({"missing.npk"}));
    reachTransfer();
    LogCapture log;
    EXPECT_EQ(say("RETR"), 0u);
    std::string path = packages.file("missing.npk");
    EXPECT_EQ(status(), TargetStatus::Failed);
    EXPECT_EQ(statusText(), "Installation failed: Could not open package file " + path);
    EXPECT_TRUE(log.contains("_open() package failed: No such file or directory (2)"));
    EXPECT_TRUE(log.contains("fail: Could not open package file " + path));
    EXPECT_EQ(repeat(), 0u);
}

TEST_F(InstallatorTest, APackageThatShrinksFailsTheInstall) {
    // Cut to 1000 bytes after its header went out, or to 100,000 bytes of 200,000 after ten
    // datagrams, when the read-ahead holds the first 64 KiB: either way the data up to the cut
    // goes out and the datagram that would reach past it fails the install.
    struct Case {
        size_t size;
        size_t cutTo;
        size_t datagramsBeforeCut;
        bool readAhead;
    };
    const Case cases[] = {
        {3000, 1000, 0, false},
        {3000, 1000, 0, true},
        {200000, 100000, 10, false},
        {200000, 100000, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.readAhead ? " with read-ahead" : ""));
        link.setIoOptions(readAhead(c.readAhead));
        std::string bytes = pattern(c.size, 3);
        writeFile(packages.file("a.npk"), bytes);
        start(job({"a.npk"}));
        reachTransfer();
        say("RETR");  // the header announces the whole size
        std::string received;
        for (size_t i = 0; i < c.datagramsBeforeCut; ++i) {
            ASSERT_EQ(say("RETR"), 1u);
            received += lastPayload();
        }
        // The file is already open and its full size announced, so the loss can come to light only
        // when data is read.
        ASSERT_EQ(truncate(packages.file("a.npk").c_str(), static_cast<off_t>(c.cutTo)), 0);
        LogCapture log;
        while (say("RETR") == 1u) {
            received += lastPayload();
        }
        // The division drops the part of a chunk before the cut. 100,000 / 1452 is 68, so 98,736
        // bytes go out and the remaining 1264 are not sent as a short datagram, which the router
        // could not tell from a proper last chunk. A cut to 1000 bytes leaves nothing to send.
        EXPECT_EQ(received, bytes.substr(0, c.cutTo / 1452 * 1452));
        EXPECT_EQ(status(), TargetStatus::Failed);
        EXPECT_EQ(statusText(),
                  "Installation failed: Could not read package file " + packages.file("a.npk"));
        EXPECT_TRUE(log.containsPrefix("_read() package failed"));
    }
}

TEST_F(InstallatorTest, APackageRewrittenWhileItIsSentNeverEndsAsWhole) {
    // After ten datagrams the file is rewritten in place with other bytes of the same size, or
    // a new file is renamed over it. In place, the router has had old bytes (64 KiB of them
    // with read-ahead) followed by new ones: the file's end is not sent and the install
    // fails. Renamed over it, the file sent is still the old one, whole.
    struct Case {
        bool inPlace;
        bool readAhead;
    };
    const Case cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.inPlace ? "in place" : "renamed over") +
                     (c.readAhead ? " with read-ahead" : ""));
        link.setIoOptions(readAhead(c.readAhead));
        std::string bytes = pattern(200000, 3);
        writeFile(packages.file("a.npk"), bytes);
        start(job({"a.npk"}));
        reachTransfer();
        say("RETR");
        std::string received;
        for (size_t i = 0; i < 10; ++i) {
            ASSERT_EQ(say("RETR"), 1u);
            received += lastPayload();
        }
        if (c.inPlace) {
            // Same size, but every byte differs from the old one, so the size alone cannot give
            // the change away.
            writeFile(packages.file("a.npk"), pattern(200000, 4));
        } else {
            writeFile(packages.file("new.npk"), pattern(200000, 4));
            // rename() changes which file the name leads to. The descriptor opened before it still
            // refers to the old file, so all 200,000 old bytes can be read.
            ASSERT_EQ(rename(packages.file("new.npk").c_str(), packages.file("a.npk").c_str()), 0);
        }
        LogCapture log;
        bool endSent = false;
        // Ends in one of two ways: the empty datagram that marks the end of the file, or a request
        // without an answer because the install has failed.
        while (!endSent && say("RETR") == 1u) {
            endSent = lastPayload().empty();
            received += lastPayload();
        }
        // The received bytes are not compared here, as they may mix old and new. What counts is
        // that the router never gets the end marker, and so cannot take the mixture for a complete
        // package.
        if (c.inPlace) {
            EXPECT_FALSE(endSent);
            EXPECT_EQ(status(), TargetStatus::Failed);
            EXPECT_EQ(statusText(),
                      "Installation failed: Could not read package file " + packages.file("a.npk"));
            EXPECT_TRUE(log.containsPrefix("_read() package failed"));
        } else {
            EXPECT_TRUE(endSent);
            EXPECT_EQ(received, bytes);
        }
    }
}

// The script is made while the Installator is being constructed, ahead of the offer. The router
// therefore hears nothing of an install that could not be completed, and no partial script stays
// in the temporary directory.
TEST_F(InstallatorTest, AScriptThatCannotBeMadeFailsBeforeTheOffer) {
    Target t = job();
    t.applyDefaultConfig = 0;
    t.useScript = 1;
    t.scriptPath = packages.file("no-such.rsc");
    LogCapture log;
    start(t);
    EXPECT_EQ(link.sendCount, 0u);
    EXPECT_EQ(status(), TargetStatus::Failed);
    EXPECT_EQ(statusText(), "Installation failed: Could not open script file");
    EXPECT_TRUE(installator->finished());
    EXPECT_TRUE(std::filesystem::is_empty(scriptDir));
}

// More than 65,535 datagrams each way: the router's 16-bit numbers wrap, the install goes on.
TEST_F(InstallatorTest, AnInstallPastTheSequenceWrapCompletes) {
    // 100,000,000 / 1452 gives 68,870 full chunks and one of 760 bytes, 68,871 in all, which is
    // more than the 65,536 values of a 16-bit number.
    const size_t size = 100u * 1000 * 1000;
    {
        // 1 MiB is a multiple of the pattern's 256 bytes, so blocks written one after another
        // continue the pattern without a break. The last block is cut to the 385,280 bytes still
        // wanted.
        std::string chunk = pattern(1 << 20, 5);
        FILE* file = fopen(packages.file("big.npk").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        for (size_t written = 0; written < size; written += chunk.size()) {
            fwrite(chunk.data(), 1, std::min(chunk.size(), size - written), file);
        }
        fclose(file);
    }
    // The test looks at link.last alone, so there is no need to hold on to some 100 MB of sent
    // datagrams.
    link.keepSent = false;
    start(job({"big.npk"}));
    reachTransfer();
    say("RETR");
    ASSERT_EQ(lastPayload(), "FILE\nbig.npk\n100000000\n");
    uint64_t sum = 0;
    size_t chunks = 0;
    std::string chunk = pattern(1 << 20, 5);
    for (;;) {
        ASSERT_EQ(say("RETR"), 1u);
        std::string data = lastPayload();
        if (data.empty()) {
            break;
        }
        // Spot-check the data against the file's pattern.
        size_t offset = static_cast<size_t>(sum);
        // One byte per datagram is enough to notice a chunk lost or sent twice, since the first
        // bytes of neighbouring chunks differ by 212 modulo 256.
        ASSERT_EQ(data[0], chunk[offset % chunk.size()]) << "at " << offset;
        sum += data.size();
        ++chunks;
        // Every few thousand datagrams the router misses one and repeats itself.
        if (chunks % 5000 == 0) {
            std::vector<uint8_t> last = link.last;
            // The subtraction is done in int, and the cast brings it back to 16 bits: for a chunk
            // numbered 0, just past the wrap, the acknowledgement becomes 65,535 and not -1.
            std::vector<uint8_t> retr =
                test::rawDatagram(test::kRouterMac, link.own(), test::headerOf(router.repeat()).seq,
                                  static_cast<uint16_t>(test::headerOf(last).seq - 1), "RETR");
            ASSERT_EQ(deliver(retr), 1u);
            ASSERT_EQ(link.last, last);
        }
    }
    EXPECT_EQ(sum, size);
    EXPECT_GT(chunks, 65536u);
    // The resent chunks, one after every 5000, are not counted again, so the progress matches the
    // file size exactly.
    EXPECT_EQ(installator->progress().progressDone, size);
    say("RETR");
    EXPECT_EQ(lastPayload(), "FILE\n");
    EXPECT_EQ(status(), TargetStatus::WaitingReboot);
}

}  // namespace
}  // namespace vantrell
