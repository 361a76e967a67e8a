// The update installer on real signed packages, the real unzip and the
// package tool built with the test key, in a child process with its own /opt
// (a tmpfs in a private mount namespace) and the toolbox under a test root.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>

#include <dlt/dlt.h>

#include "Dispatcher.h"
#include "FileSystemUtils.h"
#include "PackageUnpack.h"
#include "UCMConsumer.h"
#include "vy/testing/ConsoleMessages.h"
#include "vy/testing/Packages.h"
#include "vy/testing/Process.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/TempDir.h"
#include "vy/testing/TestApp.h"
#include "vy/testing/ZipBuilder.h"

namespace vy::daemon::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using vy::testing::PackageMember;
using vy::testing::readFile;
using vy::testing::writeFile;

// Keeps each reply as one line, "code text", such as "35 app". The mutex is there because replies
// may arrive on another thread than the one that waits for them.
class RecordingSink : public ResponseSink {
public:
    void publishResponse(std::int32_t code, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.push_back(std::to_string(code) + " " + text);
    }
    // Returns a copy made under the lock, so the caller can go through it while more replies come
    // in.
    std::vector<std::string> replies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }
    // Waits until the reply was seen count times.
    bool waitFor(const std::string& reply, std::size_t count = 1) {
        // Each check takes the lock anew through replies() and lets it go again; holding it for
        // the whole wait would keep publishResponse() from ever adding the reply.
        return vy::testing::waitFor([&] {
            auto r = replies();
            return static_cast<std::size_t>(std::count(r.begin(), r.end(), reply)) >= count;
        });
    }

private:
    std::mutex mutex_;
    std::vector<std::string> replies_;
};

// extra takes the place of the default ContainsExecutable entry and must begin with a comma, as in
// ,"ContainsExecutable":false. With the default true the package brings its own program and no
// build is needed.
std::string description(const std::string& version, const std::string& extra = "") {
    return R"({"ApplicationName":"app","Version":")" + version + R"(","Architecture":"x86_64")" +
           (extra.empty() ? R"(,"ContainsExecutable":true)" : extra) + "}";
}

// What the child does with its installer; it runs with /opt mounted.
struct Child {
    // References to objects local to the child's main lambda, so a Child is good only while steps
    // runs.
    UCMConsumer& installer;
    Dispatcher& dispatcher;
    RecordingSink& sink;
    // Puts a package made by the test at /opt/compressed/<fileName>.
    void deliver(const std::string& package, const std::string& fileName) const {
        fs::create_directories(kCompressedFolder);
        // Overwriting is needed because a test may deliver a second package under a name that is
        // still there.
        fs::copy_file(package, kCompressedFolder + fileName, fs::copy_options::overwrite_existing);
    }
};

// Each test makes packages in the test process, then run() forks a child that installs them. What
// the child did comes back as a copy of /opt, two text files for the queue and the replies, and
// its output. Tool stubs have to be written before run(), into the folder tree that the child
// finds through the toolbox variable.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // Each case installs in a child forked from this threaded process,
        // where the thread sanitizer cannot start the threads the installer's
        // log needs.
        GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded process";
#endif
        fs::create_directories(toolDir());
        // A link to the tool built with the test key, which makes packages signed with
        // TEST_SIGNING_KEY acceptable.
        fs::create_symlink(PKG_TOOL_TESTKEY, toolDir() + "/board_pkg_tool");
    }
    std::string root() const { return work_ / "root"; }
    std::string toolDir() const { return root() + "/trelvo/toolbox/gencraft/linux/qv_posix/runtime/tuxpc64"; }
    // Writes the build tool as an executable shell script; an empty body gives a tool that prints
    // nothing and exits with 0.
    void appForge(const std::string& body) { writeFile(toolDir() + "/appForge", "#!/bin/sh\n" + body, true); }
    void packageTool(const std::string& body) {
        // The link has to go first: writing through it would overwrite the built package tool
        // itself, for the other tests too.
        fs::remove(toolDir() + "/board_pkg_tool");
        writeFile(toolDir() + "/board_pkg_tool", "#!/bin/sh\n" + body, true);
    }

    // A package of the description, the stand-in application as "app" and a
    // marker file naming the version.
    std::string package(const std::string& name, const std::string& desc, bool sign = true, bool stored = false,
                        std::vector<PackageMember> more = {}) {
        // The caller's extra members come first in the archive, then the three standard ones.
        // data/version.txt holds the whole description, so tests tell which package was installed
        // by comparing that file with description("1.0") and the like.
        std::string path = work_ / name;
        more.push_back({"misc/PackageDescription.json", desc});
        more.push_back({"app", readFile(vy::testing::testAppPath()), true});
        more.push_back({"data/version.txt", desc});
        vy::testing::makeZip(path, more, stored);
        // Signing is the last step, because the signature covers the names and bytes of the
        // members that are in the archive by then.
        if (sign) vy::testing::signPackage(path, TEST_SIGNING_KEY);
        return path;
    }

    // Runs steps in a child with its own /opt, then copies /opt to after()
    // and the command queue, one command a line, to queue().
    vy::testing::ProcessResult run(
        const std::function<void(const Child&)>& steps, const std::function<int()>& mounts = [] { return 0; }) {
        // Runs in the forked child, so changes to captured variables are lost to the test. Steps
        // report trouble through std::cerr, which the test sees in the result.
        auto r = vy::testing::runInChild([&]() -> int {
            using vy::testing::childExitCode;
            // The private namespace comes before the mount, so that /opt is replaced for this
            // child alone. mounts() runs once /opt is in place and before any folder is made in
            // it.
            if (int rc = childExitCode(vy::testing::enterPrivateMounts())) return rc;
            if (int rc = childExitCode(vy::testing::mountTmpfs("/opt", "64m"))) return rc;
            if (int rc = mounts()) return rc;
            // Set here, not at start-up: DLT starts its threads with it, and
            // this process forks the child.
            dlt_set_resend_timeout_atexit(100);
            ::setenv(kToolboxRootVariable, root().c_str(), 1);
            fs::create_directories(kInstallFolder);
            auto sink = std::make_shared<RecordingSink>();
            auto dispatcher = std::make_shared<Dispatcher>(kInstallFolder, sink, 1);
            UCMConsumer installer(dispatcher);
            // Runs to the end before the queue is read, so a command that the steps popped
            // themselves does not show up in queue().
            steps(Child{installer, *dispatcher, *sink});
            std::ofstream queue(work_ / "queue");
            // One line for each command, its number and argument, such as "62 app". The loop ends
            // when Pop() returns false, and an empty queue leaves an empty file.
            for (ControlPayload p; dispatcher->GetCommandQueue()->Pop(p);)
                queue << p.command << " " << p.argument << "\n";
            std::ofstream replies(work_ / "replies");
            for (const auto& reply : sink->replies()) replies << reply << "\n";
            // The tmpfs ends with the child, so its content is copied out; -a keeps modes and
            // links as they are, which mode() depends on. If the target exists already, cp puts
            // the copy in after/opt, which is why tests that call run() in a loop remove after()
            // first.
            auto copy = vy::testing::runProcess({"cp", "-a", "/opt", after()});
            if (copy.exitCode != 0) std::cerr << "copy of /opt: " << copy.err << std::endl;
            return copy.exitCode;
        });
        return r;
    }
    std::string after(const std::string& rel = "") const { return work_ / ("after/" + rel); }
    std::string queue() const { return readFile(work_ / "queue"); }
    std::string replies() const { return readFile(work_ / "replies"); }
    // Permission bits with set-user-ID, set-group-ID and sticky bit. lstat looks at a link itself
    // and not at its target. A missing path gives 0, which no expected mode equals.
    static unsigned mode(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    vy::testing::TempDir work_{"installer"};
};

// A macro so that skipping or failing leaves the test itself and not just a helper. On failure it
// prints what the child wrote.
#define RUN_OR_SKIP(result)           \
    VY_SKIP_IF_NOT_PERMITTED(result); \
    ASSERT_EQ((result).exitCode, 0) << (result).err << (result).out

TEST_F(Installer, FirstInstallationPutsTheApplicationInPlaceOwnerWritableAndQueuesNothing) {
    std::string pkg = package("app.tvpkg", description("1.0"));
    auto r = run([&](const Child& c) {
        c.deliver(pkg, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
    });
    RUN_OR_SKIP(r);
    EXPECT_EQ(readFile(after("applications/app/data/version.txt")), description("1.0"));
    EXPECT_EQ(mode(after("applications/app")), 0755u);
    EXPECT_EQ(mode(after("applications/app/app")), 0755u);
    EXPECT_EQ(mode(after("applications/app/data")), 0755u);
    EXPECT_EQ(mode(after("applications/app/data/version.txt")), 0644u);
    EXPECT_EQ(mode(after("applications/app/misc/PackageDescription.json")), 0644u);
    // The delivered package is used up by a successful installation.
    EXPECT_FALSE(fs::exists(after("compressed/app.tvpkg")));
    EXPECT_TRUE(fs::is_empty(after("temp"))) << "no unpack folder or staging copy is left";
    // Nothing was replaced, so there is no application to restart.
    EXPECT_EQ(queue(), "");
    // The path in this line is in /opt/temp: the package is unpacked from a copy there and not
    // from the download folder.
    EXPECT_THAT(r.out, HasSubstr("FileSystemUtils::ExtractZipFile sCmd is unzip /opt/temp/app.tvpkg."));
    EXPECT_THAT(r.out, HasSubstr("FileSystemUtils::ExtractZipFile bRet is 1"));
}

TEST_F(Installer, StoredMembersInstallToo) {
    // The last argument stores the members uncompressed. The log then says "extracting:", the word
    // unzip uses for such members, where compressed ones are "inflating:".
    std::string pkg = package("app.tvpkg", description("1.0"), true, true);
    auto r = run([&](const Child& c) {
        c.deliver(pkg, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
    });
    RUN_OR_SKIP(r);
    EXPECT_EQ(readFile(after("applications/app/data/version.txt")), description("1.0"));
    EXPECT_THAT(r.out, HasSubstr("extracting:"));
}

TEST_F(Installer, AnotherVersionReplacesTheApplicationAndQueuesItsRestart) {
    std::string v1 = package("v1.tvpkg", description("1.0"));
    std::string v2 = package("v2.tvpkg", description("2.0"));
    auto r = run([&](const Child& c) {
        c.deliver(v1, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
        // Delivered as app.tvpkg although the next call names app.2.0.tvpkg: the stem of that name
        // is "app", and the file is looked up by the stem.
        c.deliver(v2, "app.tvpkg");
        // The stem ends at the first dot, so a dotted version does not change it.
        c.installer.ProcessPackage("app.2.0.tvpkg");
    });
    RUN_OR_SKIP(r);
    EXPECT_EQ(readFile(after("applications/app/data/version.txt")), description("2.0"));
    // Command 62 asks for the restart of the replaced application. The first installation queued
    // nothing, so there is one line.
    EXPECT_EQ(queue(), "62 app\n");
    EXPECT_THAT(r.out, HasSubstr("The application app with version 1.0 is replaced with that of 2.0."));
    EXPECT_TRUE(fs::is_empty(after("temp")));
}

TEST_F(Installer, TheRestartOfAnUpdatedRunningApplicationIsAnswered) {
    std::string v1 = package("v1.tvpkg", description("1.0"));
    std::string v2 = package("v2.tvpkg", description("2.0"));
    auto r = run([&](const Child& c) {
        c.deliver(v1, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
        c.dispatcher.HandleCommand({DaemonCommand::Launch, "app"});
        // The first version must be running before the second is installed, or there is no process
        // for the update to end. A wait that fails only prints; the comparison of the answers at
        // the end then fails and shows the text.
        if (!c.sink.waitFor("35 app")) std::cerr << "the first version did not run" << std::endl;
        c.deliver(v2, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
        ControlPayload restart;
        // The steps take the restart from the queue and hand it on themselves. Without this it
        // would only be written to the queue file, and the new version would not start.
        if (c.dispatcher.GetCommandQueue()->Pop(restart)) c.dispatcher.HandleCommand(restart);
        // The sink keeps old replies, so the start of the second version is the second "35 app".
        // In the same way the first "42 app" belongs to the end of the old version.
        if (!c.sink.waitFor("35 app", 2)) std::cerr << "the second version did not run" << std::endl;
        c.dispatcher.HandleCommand({DaemonCommand::Terminate, "app"});
        if (!c.sink.waitFor("42 app", 2)) std::cerr << "the second version did not stop" << std::endl;
    });
    RUN_OR_SKIP(r);
    std::string answers;
    // Lines with code 41 are left out, since the moment they arrive varies and would change the
    // order compared below.
    for (const auto& line : vy::testing::outputLines(replies()))
        if (line.rfind("41 ", 0) != 0) answers += line + "\n";  // discovery of the folder, whenever it comes
    // Running, ended for the update, the update answered, running again, ended at the end.
    EXPECT_EQ(answers, "35 app\n42 app\n65 app\n35 app\n42 app\n") << r.err;
}

TEST_F(Installer, TheSameVersionIsSkippedAndItsUnpackFolderRemoved) {
    std::string v1 = package("v1.tvpkg", description("1.0"));
    // The same version with one more file, so that installing it after all would be noticed by
    // data/extra.
    std::string again = package("again.tvpkg", description("1.0"), true, false, {{"data/extra", "new"}});
    auto r = run([&](const Child& c) {
        c.deliver(v1, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
        c.deliver(again, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
    });
    RUN_OR_SKIP(r);
    EXPECT_FALSE(fs::exists(after("applications/app/data/extra")));
    EXPECT_FALSE(fs::exists(after("temp/app")));
    EXPECT_EQ(queue(), "");
    EXPECT_THAT(r.out, HasSubstr("The version of deployed application app and the version of the application received "
                                 "from OTA service are same."));
}

TEST_F(Installer, AnInstalledApplicationWithoutReadableDescriptionIsReplaced) {
    std::string v1 = package("v1.tvpkg", description("1.0"));
    auto r = run([&](const Child& c) {
        // An application folder whose description cannot be parsed. There is no version to compare
        // with, so the package is installed and not skipped as equal, and since a folder was
        // already there, its restart is queued as for any update.
        fs::create_directories("/opt/applications/app/misc");
        writeFile("/opt/applications/app/misc/PackageDescription.json", "{ not json");
        c.deliver(v1, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
    });
    RUN_OR_SKIP(r);
    EXPECT_EQ(readFile(after("applications/app/data/version.txt")), description("1.0"));
    EXPECT_EQ(queue(), "62 app\n");
    EXPECT_THAT(r.out, HasSubstr("Unable to read the description of the installed application app"));
}

TEST_F(Installer, ASourcePackageIsBuiltWithTheBuildTool) {
    // The stub notes its arguments one to a line, then acts as a build: it makes the program from
    // the source in the folder given as third argument, and prints "Built target app". The
    // installer wants both that text and exit status 0, as two of the refused cases show.
    appForge("printf '%s\\n' \"$@\" > " + work_ / "forge-args" +
             "\ncp \"$3/src/app.sh\" \"$3/app\" && chmod 755 \"$3/app\"\necho 'Built target app'\n");
    std::string pkg = package("src.tvpkg", description("1.0", R"(,"ContainsExecutable":false)"), true, false,
                              {{"src/app.sh", "#!/bin/sh\n"}});
    auto r = run([&](const Child& c) {
        c.deliver(pkg, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
    });
    RUN_OR_SKIP(r);
    EXPECT_EQ(readFile(work_ / "forge-args"),
              "-descriptionFile\n/opt/temp/app/misc/PackageDescription.json\n/opt/temp/app\n" + root() + "/trelvo\n");
    // The package also brings a ready program named app; finding the script here shows that the
    // result of the build was installed.
    EXPECT_EQ(readFile(after("applications/app/app")), "#!/bin/sh\n");
    EXPECT_THAT(r.out, HasSubstr("UCMConsumer::ProcessPackage lCmdOutput is Built target app"));
}

TEST_F(Installer, RefusedPackagesInstallNothingAndLeaveTheApplicationAsItWas) {
    struct Case {
        // Each case starts from an installed version 1.0, then tries one package. line must appear
        // in the output. packageStays is true for the file names that are refused before the
        // download is touched; the later refusals remove it.
        const char* name;
        std::string fileName;
        std::string package;  // delivered as app.tvpkg unless empty
        std::string forge;    // appForge stub body
        std::string line;
        bool packageStays;
        const char* tempSize = nullptr;  // then a tmpfs of that size on /opt/temp
    };
    // Incompressible bytes, so the package is as large as what it unpacks to.
    std::string noise(600 * 1024, '\0');
    // A fixed seed, so the package has the same bytes in every run. With 600 KB of noise the copy
    // of the package fits into the 1 MB folder, but copy and unpacked file together need about
    // 1200 KB, so the space runs out while unpacking.
    std::mt19937 random(48);
    for (char& c : noise) c = static_cast<char>(random());
    const std::string verifyFailed =
        "Failed to verify the file /opt/compressed/app.tvpkg downloaded by the OTA service.";
    const Case cases[] = {
        {"empty name", "", package("u0.tvpkg", description("2.0")), "", "Filename is empty.Aborting!!", true},
        {"missing package", "app.tvpkg", "", "", verifyFailed, false},
        {"unsigned", "app.tvpkg", package("u1.tvpkg", description("2.0"), false), "", verifyFailed, false},
        {"other architecture", "app.tvpkg",
         package("u2.tvpkg", R"({"ApplicationName":"app","Version":"2.0","Architecture":"aarch64"})"), "",
         "Error in installing application downloaded by the OTA service. Expected target architecture x86_64 but "
         "found aarch64",
         false},
        {"description not JSON", "app.tvpkg", package("u3.tvpkg", "{ \"ApplicationName\": "), "",
         "Exception in parsing PackageDescription.json file of the application app downloaded by the OTA service.",
         false},
        {"build fails", "app.tvpkg", package("u4.tvpkg", description("2.0", R"(,"ContainsExecutable":false)")),
         "echo 'Built target app'\nexit 2\n", "Failed to compile the application app downloaded by the OTA service.",
         false},
        {"build prints no marker", "app.tvpkg",
         package("u5.tvpkg", description("2.0", R"(,"ContainsExecutable":false)")), "echo done\n",
         "Failed to compile the application app downloaded by the OTA service.", false},
        {"stem with a folder", "x/app.tvpkg", package("u6.tvpkg", description("2.0")), "",
         "Refused the package file name x/app.tvpkg downloaded by the OTA service.", true},
        {"empty stem", ".tvpkg", package("u7.tvpkg", description("2.0")), "",
         "Refused the package file name .tvpkg downloaded by the OTA service.", true},
        {"application name leaving the folder", "app.tvpkg",
         package("u8.tvpkg", R"({"ApplicationName":"..","Version":"2.0","Architecture":"x86_64"})"), "",
         "Refused the application name \"..\" of the application app downloaded by the OTA service.", false},
        {"empty application name", "app.tvpkg",
         package("u9.tvpkg", R"({"ApplicationName":"","Version":"2.0","Architecture":"x86_64"})"), "",
         "Refused the application name \"\" of the application app downloaded by the OTA service.", false},
        {"unpack folder full", "app.tvpkg",
         package("u10.tvpkg", description("2.0"), true, true, {{"data/noise", noise}}), "",
         "Failed to unzip the application app downloaded by the OTA service.", false, "1m"},
    };
    std::string v1 = package("v1.tvpkg", description("1.0"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed before each run, as cp would otherwise put the new copy inside the old one and
        // the checks would read the results of the case before.
        fs::remove_all(after());
        appForge(c.forge);
        auto r = run([&](const Child& child) {
            child.deliver(v1, "app.tvpkg");
            child.installer.ProcessPackage("app.tvpkg");
            // Mounted only after version 1.0 is installed, so that the small folder affects the
            // package under test and not the preparation.
            if (c.tempSize) {
                auto tmpfs = vy::testing::mountTmpfs(kUnpackFolder, c.tempSize);
                if (!tmpfs) std::cerr << tmpfs.what() << std::endl;
            }
            // An empty package path means that no download is there. fs::remove does not mind that
            // the first installation has already taken the file away.
            if (!c.package.empty())
                child.deliver(c.package, "app.tvpkg");
            else
                fs::remove("/opt/compressed/app.tvpkg");
            child.installer.ProcessPackage(c.fileName);
        });
        RUN_OR_SKIP(r);
        EXPECT_THAT(r.out + r.err, HasSubstr(c.line));
        // Whatever the reason for the refusal, neither the copy of the package nor the unpack
        // folder may stay behind.
        EXPECT_TRUE(fs::is_empty(after("temp"))) << "the attempt left files in /opt/temp";
        EXPECT_EQ(readFile(after("applications/app/data/version.txt")), description("1.0"));
        EXPECT_EQ(fs::exists(after("compressed/app.tvpkg")), c.packageStays);
        EXPECT_EQ(queue(), "");
        EXPECT_EQ(fs::exists(after("applications/..")), true);  // nothing replaced the folder itself
        EXPECT_EQ(fs::directory_iterator(after("applications")) != fs::directory_iterator(), true);
    }
}

TEST_F(Installer, WhatWasVerifiedIsWhatGetsInstalled) {
    // Version 1.0 is signed and 6.6 is not; both are valid archives, so the version file tells
    // which one was unpacked.
    std::string good = package("good.tvpkg", description("1.0"));
    std::string evil = package("evil.tvpkg", description("6.6"), false);
    // A download of the same name lands while the signature is checked.
    packageTool("out=$(\"" PKG_TOOL_TESTKEY "\" \"$@\"); rc=$?\ncp \"" + evil +
                "\" /opt/compressed/app.tvpkg\nprintf '%s\\n' \"$out\"\nexit $rc\n");
    auto r = run([&](const Child& c) {
        c.deliver(good, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
    });
    RUN_OR_SKIP(r);
    EXPECT_EQ(readFile(after("applications/app/data/version.txt")), description("1.0"));
}

TEST_F(Installer, TheMarkerWithoutExitStatusZeroIsNoVerification) {
    // Prints the success line for its second argument but exits with 1. The package is unsigned as
    // well, so nothing but the printed text speaks for it.
    packageTool("echo 'Validated digital signature successfully for '\"$2\".\nexit 1\n");
    std::string pkg = package("app.tvpkg", description("1.0"), false);
    auto r = run([&](const Child& c) {
        c.deliver(pkg, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
    });
    RUN_OR_SKIP(r);
    EXPECT_THAT(r.out, HasSubstr("Failed to verify the file /opt/compressed/app.tvpkg"));
    EXPECT_FALSE(fs::exists(after("applications/app")));
    // A package that fails the check is removed from the download folder too.
    EXPECT_FALSE(fs::exists(after("compressed/app.tvpkg")));
}

TEST_F(Installer, AMemberSetHiddenInTheCommentOfASignedPackageIsNotInstalled) {
    std::string v1 = package("v1.tvpkg", description("1.0"));
    std::string pkg = package("hidden.tvpkg", description("2.0"));
    // Readers that take the last end record see only this set.
    vy::testing::hideMembersInComment(pkg, {{"misc/PackageDescription.json", description("6.6")},
                                            {"app", "#!/bin/sh\necho owned\n", true},
                                            {"data/version.txt", "6.6"},
                                            {"data/planted", "x"}});
    auto r = run([&](const Child& c) {
        c.deliver(v1, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
        c.deliver(pkg, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
    });
    RUN_OR_SKIP(r);
    EXPECT_EQ(readFile(after("applications/app/data/version.txt")), description("2.0"));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print two whole binaries on failure.
    EXPECT_TRUE(readFile(after("applications/app/app")) == readFile(vy::testing::testAppPath()))
        << "not the signed program";
    EXPECT_FALSE(fs::exists(after("applications/app/data/planted")));
    EXPECT_THAT(r.out, HasSubstr("The application app with version 1.0 is replaced with that of 2.0."));
    // The log must not name 6.6 either, which shows that the description was read from the signed
    // set and not only the files.
    EXPECT_THAT(r.out, Not(HasSubstr("6.6")));
}

TEST_F(Installer, ModesComeFromTheInstallerNotFromTheArchive) {
    // run.sh is added without the executable flag; it becomes 0755 because its content starts with
    // #!.
    std::string pkg = package("app.tvpkg", description("1.0"), true, false, {{"data/run.sh", "#!/bin/sh\n"}});
    // Flipped after signing: the signature covers names and bytes only.
    vy::testing::setMemberMode(pkg, "data/version.txt", 0100755);
    // The digits before the last four are the file type, 010 for a regular file. 04777 adds
    // set-user-ID and write permission for everyone, and none of that may reach the installed
    // file, which gets 0644.
    vy::testing::setMemberMode(pkg, "misc/PackageDescription.json", 0104777);
    // No execute bit at all, and yet the program must come out as 0755.
    vy::testing::setMemberMode(pkg, "app", 0100600);
    auto r = run([&](const Child& c) {
        c.deliver(pkg, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
    });
    RUN_OR_SKIP(r);
    // Checked first with an assertion: for a missing file mode() returns 0, which would only say
    // that a mode is wrong and not that nothing was installed.
    ASSERT_TRUE(fs::exists(after("applications/app/data/version.txt"))) << r.out << r.err;
    EXPECT_EQ(mode(after("applications/app/data/version.txt")), 0644u);
    EXPECT_EQ(mode(after("applications/app/misc/PackageDescription.json")), 0644u);
    EXPECT_EQ(mode(after("applications/app/app")), 0755u) << "a program runs whatever mode the archive gave it";
    EXPECT_EQ(mode(after("applications/app/data/run.sh")), 0755u);
    EXPECT_FALSE(fs::exists(after("applications/app/_signature"))) << "the signature covers nothing of itself";
}

TEST_F(Installer, ALinkMemberIsRefusedEvenWhenSigned) {
    // The link type is set either after signing, when the signature was made over a regular file,
    // or before it, so that the package is signed as it stands. Both must be refused at the
    // verification step.
    for (bool flippedAfterSigning : {true, false}) {
        SCOPED_TRACE(flippedAfterSigning ? "made a link after signing" : "signed as a link");
        fs::remove_all(after());
        std::string pkg = work_ / (flippedAfterSigning ? "flipped.tvpkg" : "signed.tvpkg");
        fs::remove(pkg);
        // Built by hand and not with package(), because the content of data/version.txt has to be
        // a path: for a link member the bytes are the target.
        vy::testing::makeZip(pkg, {{"misc/PackageDescription.json", description("1.0")},
                                   {"app", readFile(vy::testing::testAppPath()), true},
                                   {"data/version.txt", "../../../../etc"}});
        if (flippedAfterSigning) {
            vy::testing::signPackage(pkg, TEST_SIGNING_KEY);
            // Type 012 marks a symbolic link; the content stays the same, only the meaning of the
            // member changes.
            vy::testing::setMemberMode(pkg, "data/version.txt", 0120777);
        } else {
            vy::testing::setMemberMode(pkg, "data/version.txt", 0120777);
            vy::testing::signPackage(pkg, TEST_SIGNING_KEY);
        }
        auto r = run([&](const Child& c) {
            c.deliver(pkg, "app.tvpkg");
            c.installer.ProcessPackage("app.tvpkg");
        });
        RUN_OR_SKIP(r);
        EXPECT_THAT(r.out, HasSubstr("Failed to verify the file /opt/compressed/app.tvpkg downloaded by the OTA "
                                     "service."));
        // symlink_status does not follow links, so a link left in place would be noticed even if
        // its target did not exist.
        EXPECT_FALSE(fs::exists(fs::symlink_status(after("applications/app"))));
        EXPECT_TRUE(fs::is_empty(after("temp")));
    }
}

// rename() does not work across file systems. With a tmpfs of its own on /opt/temp the second
// package is verified and unpacked as usual, and only the last move into the applications folder
// fails. Version 1.0 has to be in place after that, with no restart queued.
TEST_F(Installer, AMoveThatFailsLeavesTheOldApplicationInPlace) {
    std::string v1 = package("v1.tvpkg", description("1.0"));
    std::string v2 = package("v2.tvpkg", description("2.0"));
    auto r = run([&](const Child& c) {
        c.deliver(v1, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
        // The unpack folder now lives on a file system of its own.
        auto tmpfs = vy::testing::mountTmpfs("/opt/temp", "32m");
        // Leaves without the closing line, so the assertion on it fails in the test and shows the
        // reason for the mount error.
        if (!tmpfs) {
            std::cerr << tmpfs.what() << std::endl;
            return;
        }
        c.deliver(v2, "app.tvpkg");
        c.installer.ProcessPackage("app.tvpkg");
        // Version 1.0 would also be found if the second package had never been processed, so this
        // line proves that the steps ran to their end.
        std::cout << "second package done" << std::endl;
    });
    RUN_OR_SKIP(r);
    ASSERT_THAT(r.out, HasSubstr("second package done")) << r.err;
    EXPECT_EQ(readFile(after("applications/app/data/version.txt")), description("1.0"));
    EXPECT_EQ(queue(), "");
    EXPECT_THAT(r.out, HasSubstr("Failed to install the application app downloaded by the OTA service."));
}

TEST(RunCommand, TakesTheExitStatusWhileSigchldIsIgnored) {
    // While SIGCHLD is ignored, the kernel drops the status of ended children and waitpid reports
    // that there is none, so a runner that takes no care of this loses the exit status. The
    // setting is made in a child so that the test process keeps its own.
    auto r = vy::testing::runInChild([] {
        ::signal(SIGCHLD, SIG_IGN);
        std::string out;
        if (!FileSystemUtils::RunCommand("/bin/sh", {"-c", "echo ok"}, out) || out != "ok\n") {
            std::cerr << "status 0 not seen, output '" << out << "'" << std::endl;
            return 1;
        }
        // Status 3 must count as failure, but the output up to then is still handed over, so that
        // callers can log it.
        if (FileSystemUtils::RunCommand("/bin/sh", {"-c", "echo partial; exit 3"}, out) || out != "partial\n") {
            std::cerr << "status 3 taken for success, output '" << out << "'" << std::endl;
            return 1;
        }
        // out still holds "partial" from the call before; a program that cannot start must leave
        // it empty.
        if (FileSystemUtils::RunCommand("/nonexistent/program", {}, out) || !out.empty()) {
            std::cerr << "a program that cannot start counted as run" << std::endl;
            return 1;
        }
        // read meets the end of input at once and leaves line empty, so the shell prints []. With
        // an inherited standard input the command could wait for text that never comes.
        if (!FileSystemUtils::RunCommand("/bin/sh", {"-c", "read line; echo \"[$line]\""}, out) || out != "[]\n") {
            std::cerr << "standard input was not empty: '" << out << "'" << std::endl;
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(UnpackPackage, WritesTheMembersInsideTheFolderWithTheInstallersModes) {
    vy::testing::TempDir dir("unpack");
    const std::string archive = dir / "p.zip";
    // bin/ is a folder member, while doc has none and must be made for doc/readme. bin/tool starts
    // with #! and bin/elf with the ELF mark, which makes them programs. The ELF text is written as
    // two literals because E is a hex digit and would be taken into the \x escape. The member
    // under _signature must not be written out.
    vy::testing::writeFile(archive, vy::testing::makeZip({{"bin/", "", false},
                                                          {"bin/tool", "#!/bin/sh\n"},
                                                          {"bin/elf",
                                                           "\x7F"
                                                           "ELF rest",
                                                           false},
                                                          {"doc/readme", "text"},
                                                          {"_signature/package.sig", "sig"}}));
    fs::create_directories(dir / "out");
    std::string output, error;
    ASSERT_TRUE(UnpackPackage(archive, dir / "out", output, error)) << error;
    EXPECT_EQ(readFile(dir / "out/doc/readme"), "text");
    // Folders and programs get 0755, other files 0644.
    const std::pair<const char*, unsigned> modes[] = {
        {"bin", 0755}, {"bin/tool", 0755}, {"bin/elf", 0755}, {"doc", 0755}, {"doc/readme", 0644}};
    for (const auto& [rel, expected] : modes) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "out/" + rel).c_str(), &st), 0) << rel;
        EXPECT_EQ(st.st_mode & 07777, expected) << rel;
    }
    EXPECT_FALSE(fs::exists(dir / "out/_signature"));
    // bin/elf is made with false and logged as extracting; doc/readme is made without it and
    // logged as inflating. These are unzip's words for stored and compressed members.
    EXPECT_THAT(output, HasSubstr(" extracting: " + dir / "out/bin/elf\n"));
    EXPECT_THAT(output, HasSubstr("  inflating: " + dir / "out/doc/readme\n"));
}

TEST(UnpackPackage, NamesThatLeaveTheFolderOrClashAreRefused) {
    // In turn: a path that climbs out, an absolute path, a "." part, an empty part, and a name
    // that needs a folder where an earlier member is a file. The last one has no bad name, so it
    // can be noticed only while unpacking.
    const std::vector<std::vector<vy::testing::ZipMember>> archives = {
        {{"a/../../outside", "x"}},
        {{"/tmp/absolute", "x"}},
        {{"./a", "x"}},
        {{"a//b", "x"}},
        {{"a", "file"}, {"a/b", "under a file"}},
    };
    for (const auto& members : archives) {
        SCOPED_TRACE(members.back().name);
        vy::testing::TempDir dir("unpack");
        const std::string archive = dir / "p.zip";
        vy::testing::writeFile(archive, vy::testing::makeZip(members));
        // The target lies two levels down, so a path that climbs out still ends inside the test's
        // folder: a/../../outside from in/out leads to in/outside.
        fs::create_directories(dir / "in/out");
        std::string output, error;
        EXPECT_FALSE(UnpackPackage(archive, dir / "in/out", output, error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(dir / "outside"));
        EXPECT_FALSE(fs::exists(dir / "in/outside"));
    }
    // Only whole parts count: a..b is an ordinary name although it contains two dots. A slash at
    // the end is allowed, as folder members have one.
    for (const char* ok : {"a", "a/b", "a/b/", ".hidden", "a..b/c"}) EXPECT_TRUE(IsSafeMemberName(ok)) << ok;
    for (const char* bad : {"", "/a", "..", "../a", "a/..", "a/./b", "a//b"})
        EXPECT_FALSE(IsSafeMemberName(bad)) << bad;
}

TEST(PackageNames, StemsAndFolderNames) {
    // The stem ends at the first dot, so app.2.0.tvpkg gives "app", and a name that begins with a
    // dot gives an empty stem, which the installer refuses.
    EXPECT_EQ(PackageStem("app.2.0.tvpkg"), "app");
    EXPECT_EQ(PackageStem("app"), "app");
    EXPECT_EQ(PackageStem(".tvpkg"), "");
    for (const char* ok : {"app", "App_1-2.x", "a.b"}) EXPECT_TRUE(IsPackageFolderName(ok)) << ok;
    // Besides the empty name and the two dot names, any character outside letters, digits, dot,
    // underscore and hyphen is enough for a refusal: a slash, a space, a line break, shell signs
    // or a letter beyond ASCII.
    for (const char* bad : {"", ".", "..", "a/b", "a b", "a\n", "$(x)", "\xC3\xA9"})
        EXPECT_FALSE(IsPackageFolderName(bad)) << bad;
    // The folder is given with its slash. A child must add exactly one more part to it, which
    // rules out the folder itself, deeper paths and "..", and a neighbour such as /opt/tempx that
    // shares only the first letters.
    EXPECT_TRUE(IsDirectChildOf("/opt/temp/", "/opt/temp/app"));
    EXPECT_FALSE(IsDirectChildOf("/opt/temp/", "/opt/temp/"));
    EXPECT_FALSE(IsDirectChildOf("/opt/temp/", "/opt/temp/a/b"));
    EXPECT_FALSE(IsDirectChildOf("/opt/temp/", "/opt/temp/.."));
    EXPECT_FALSE(IsDirectChildOf("/opt/temp/", "/opt/tempx"));
}

}  // namespace
}  // namespace vy::daemon::test
