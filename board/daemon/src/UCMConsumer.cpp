/*
 * Takes package names from a queue, one at a time, and turns each into an installed application
 * folder. An attempt copies the package, has the copy's signature checked, unpacks that same copy,
 * compares its description with the installed one, builds it if it brings no executable, and swaps
 * the folders. The steps report failure by returning false; ProcessPackage then logs and returns,
 * leaving the tidying to the destructors of two local objects. The stem of the file name gives the
 * working paths, while the install folder is named by the description inside the package.
 */
#include "UCMConsumer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "Configuration.h"
#include "Dispatcher.h"
#include "FileSystemUtils.h"
#include "Launcher.h"
#include "vy/internal/UniqueFd.h"

namespace vy::daemon {
namespace fs = std::filesystem;
namespace {

// Starts with a space because it is appended directly to a name or path.
const std::string kTail = " downloaded by the OTA service.";
constexpr const char* kExpectedArchitecture = "x86_64";

void logError(const std::string& line) { DaemonLogger().LogError() << line; }
void logInfo(const std::string& line) { DaemonLogger().LogInfo() << line; }

bool contains(const std::string& text, const char* marker) { return text.find(marker) != std::string::npos; }

// A private copy of the package: what is verified is what gets unpacked,
// whatever a later download writes to the package's own path.
class StagedPackage {
public:
    // The path is empty until the temporary file exists, so a failure before that point unlinks
    // nothing.
    ~StagedPackage() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    // Copies source into a new file (exclusive create, owner only) in folder.
    bool copyFrom(const std::string& source, const std::string& folder, const std::string& stem, std::string& error) {
        internal::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in) return fail(error, "open " + source);
        // Taken from the open descriptor and not from the path, so the recorded identity is that
        // of the file being copied even if the path is replaced meanwhile.
        if (::fstat(in.get(), &source_) != 0) return fail(error, "stat " + source);
        std::string temp = folder + stem + ".tvpkg.XXXXXX";
        // The six X characters are overwritten in place, so temp holds the real file name
        // afterwards.
        internal::UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
        if (!out) return fail(error, "create " + temp);
        // Stored before the first byte is copied, so that the destructor also removes a partial
        // copy.
        path_ = temp;
        char buffer[64 * 1024];
        for (;;) {
            ssize_t got = ::read(in.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(error, "read " + source);
            if (got == 0) break;
            // A write may accept less than it was given. With 65536 bytes read and 40000 accepted,
            // the next round writes the remaining 25536 from offset 40000.
            for (ssize_t done = 0; done < got;) {
                ssize_t put = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return fail(error, "write " + temp);
                done += put;
            }
        }
        return true;
    }
    const std::string& path() const { return path_; }
    // The package file the copy was made from.
    const struct stat& source() const { return source_; }

private:
    static bool fail(std::string& error, const std::string& what) {
        error = what + ": " + std::strerror(errno);
        return false;
    }
    std::string path_;
    struct stat source_ {};
};

// Only the owner may write; everyone reads; folders and files that could be
// run before stay runnable.
void restrictPermissions(const std::string& root) {
    auto apply = [](const fs::path& p) {
        std::error_code ec;
        // Looks at the link itself. Setting permissions follows links, so without the check below
        // a link in the package could change the mode of a file outside the folder.
        fs::file_status st = fs::symlink_status(p, ec);
        if (ec || fs::is_symlink(st)) return;
        // One execute bit of any class is enough: a file with mode 0710 becomes 0755, one with
        // 0660 becomes 0644.
        bool runnable = fs::is_directory(st) || (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                                                     fs::perms::others_exec)) != fs::perms::none;
        fs::permissions(p, runnable ? fs::perms(0755) : fs::perms(0644), ec);
        if (ec) logError("Unable to set the permissions of " + p.string() + ": " + ec.message());
    };
    apply(root);
    std::error_code ec;
    // The iterator does not enter linked directories by default, which keeps the walk inside root.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) apply(it->path());
}

// Turns the reader's exceptions into a result, because the caller treats the two cases
// differently: an unreadable incoming description ends the attempt, an unreadable installed one
// does not.
bool readDescription(const std::string& path, PackageDescription& description, std::string& error) {
    try {
        description = ReadPackageDescription(path);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Puts the unpacked application in place of the installed one, if any. The
// old folder is renamed aside first and put back when the move fails, so a
// failed update never leaves no application.
bool replaceInstalled(const std::string& unpacked, const std::string& installed, bool existed, std::string& error) {
    if (!FileSystemUtils::CreateDirectories(kInstallFolder)) {
        error = std::string("cannot create ") + kInstallFolder;
        return false;
    }
    std::string aside;
    if (existed) {
        // In the unpack folder's file system, under a name no stem can have.
        std::string temp = std::string(kUnpackFolder) + ".replaced-XXXXXX";
        // Creates an empty folder, which reserves a unique name for the old application until the
        // swap is decided.
        if (!::mkdtemp(temp.data())) {
            error = "create " + temp + ": " + std::strerror(errno);
            return false;
        }
        if (!FileSystemUtils::MoveDirectory(installed, temp, error)) {
            ::rmdir(temp.c_str());
            error = "move " + installed + " aside: " + error;
            return false;
        }
        aside = temp;
    }
    // From the move aside until this move succeeds there is no application at the installed path.
    // A failure here returns false even when the old folder was put back.
    if (!FileSystemUtils::MoveDirectory(unpacked, installed, error)) {
        error = "move " + unpacked + " to " + installed + ": " + error;
        std::string restoreError;
        if (!aside.empty() && !FileSystemUtils::MoveDirectory(aside, installed, restoreError))
            logError("Unable to restore " + installed + " from " + aside + ": " + restoreError);
        return false;
    }
    // The old application is deleted only once the new one is in place. The result is ignored
    // because a leftover folder does not undo the installation.
    if (!aside.empty()) (void)FileSystemUtils::RemoveDirectory(aside);
    return true;
}

// What a failed attempt leaves is removed: its unpack folder, and the
// package it took, unless a later download has replaced it at that path.
class AttemptCleanup {
public:
    AttemptCleanup(std::string packagePath, std::string unpackFolder)
        : packagePath_(std::move(packagePath)), unpackFolder_(std::move(unpackFolder)) {}
    ~AttemptCleanup() {
        std::error_code ec;
        // After a successful installation the unpack folder has been moved away, so there is
        // nothing to remove. The test does not follow links, so a dangling link at that path is
        // found too.
        if (fs::exists(fs::symlink_status(unpackFolder_, ec))) (void)FileSystemUtils::RemoveDirectory(unpackFolder_);
        removePackage();
    }
    AttemptCleanup(const AttemptCleanup&) = delete;
    AttemptCleanup& operator=(const AttemptCleanup&) = delete;
    // The package file that was staged, by its identity.
    void took(const struct stat& package) {
        taken_ = true;
        package_ = package;
    }
    // Device and inode must both match the staged file; a newer download renamed onto the same
    // path has another inode and stays. Clearing taken_ makes a second call, such as the
    // destructor's, do nothing.
    void removePackage() {
        struct stat now {};
        if (taken_ && ::lstat(packagePath_.c_str(), &now) == 0 && now.st_dev == package_.st_dev &&
            now.st_ino == package_.st_ino)
            (void)FileSystemUtils::RemoveDirectory(packagePath_);
        taken_ = false;
    }

private:
    std::string packagePath_;
    std::string unpackFolder_;
    bool taken_ = false;
    struct stat package_ {};
};

// Copies the package aside and has the package tool check that copy; a
// marker without exit status 0 is no success.
bool verifyStaged(const std::string& packagePath, const std::string& stem, const std::string& tools,
                  StagedPackage& staged, AttemptCleanup& cleanup) {
    std::string error;
    // If the folder cannot be created, copyFrom is not called and error stays empty, so only the
    // caller's log line reports the failure.
    if (!FileSystemUtils::CreateDirectories(kUnpackFolder) ||
        !staged.copyFrom(packagePath, kUnpackFolder, stem, error)) {
        if (!error.empty()) std::cerr << "Unable to stage " << packagePath << ": " << error << std::endl;
        return false;
    }
    // Reached only after a complete copy; a package that could not be staged therefore stays where
    // it was downloaded.
    cleanup.took(staged.source());
    std::string output;
    bool ran = FileSystemUtils::RunCommand(tools + "board_pkg_tool", {"-v", staged.path()}, output);
    return ran && contains(output, "Validated digital signature successfully");
}

// An unpacked file says "extracting:" when stored, "inflating:" when deflated.
bool unpack(const StagedPackage& staged, const std::string& unpackFolder) {
    (void)FileSystemUtils::RemoveDirectory(unpackFolder);
    if (!FileSystemUtils::CreateDirectories(unpackFolder)) return false;
    std::string output;
    bool ran = FileSystemUtils::ExtractZipFile(staged.path(), unpackFolder, output);
    // Success of the tool alone is not enough: output with neither word counts as a failed
    // unpacking.
    return ran && (contains(output, "inflating:") || contains(output, "extracting:"));
}

// The build tool gets the description file, the source folder and the toolbox root. As with the
// signature check, both a successful run and the marker in its output are required.
bool buildSources(const std::string& tools, const std::string& unpackFolder) {
    std::string output;
    bool ran = FileSystemUtils::RunCommand(
        tools + "appForge",
        {"-descriptionFile", unpackFolder + "/misc/PackageDescription.json", unpackFolder, ToolboxRoot()}, output);
    std::cout << "UCMConsumer::ProcessPackage lCmdOutput is " << output << std::endl;
    return ran && contains(output, "Built target ");
}

}  // namespace

// For "nav.1.tvpkg" this gives "nav"; without a dot, find returns npos and substr keeps the whole
// name.
std::string PackageStem(const std::string& packageFileName) {
    return packageFileName.substr(0, packageFileName.find('.'));
}

// With the variable set to "/srv" the result is "/srv/trelvo". It has no trailing slash, since
// kToolFolder begins with one.
std::string ToolboxRoot() { return GetEnvironment(kToolboxRootVariable) + kToolboxFolder; }

UCMConsumer::UCMConsumer(std::shared_ptr<Dispatcher> dispatcher)
    : dispatcher(std::move(dispatcher)),
      queue(std::make_shared<UCMQueue<UCMPayload, false>>()),
      queueSignal(std::make_shared<std::condition_variable>()) {}

void UCMConsumer::Run() {
    while (!stopFlag.load()) {
        if (queue->Empty()) {
            std::unique_lock<std::mutex> lock(waitMutex);
            // Stop sets the flag without notifying, so an idle loop notices it when the three
            // seconds are up at the latest.
            queueSignal->wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(3),
                                    [this] { return !queue->Empty() || stopFlag.load(); });
            continue;
        }
        UCMPayload payload;
        if (!queue->Pop(payload)) continue;
        DaemonLogger().LogDebug() << "Consumed new command from UCM Queue!!!";
        try {
            ProcessPackage(payload.packageFileName);
        } catch (const std::exception& e) {
            // One broken package must not end the installer.
            logError("Installing " + payload.packageFileName + " failed: " + e.what());
        }
    }
}

// Runs the whole attempt on the calling thread. The order matters: nothing is unpacked before the
// signature check, and the install folder is only read until replaceInstalled is called.
void UCMConsumer::ProcessPackage(const std::string& packageFileName) {
    if (packageFileName.empty()) {
        std::cerr << "Filename is empty.Aborting!!" << std::endl;
        return;
    }
    const std::string stem = PackageStem(packageFileName);
    const std::string packagePath = kCompressedFolder + stem + ".tvpkg";
    const std::string unpackFolder = kUnpackFolder + stem;
    // The stem names folders that are emptied and moved: only a plain name
    // keeps them inside the update folders.
    if (!IsPackageFolderName(stem) || !IsDirectChildOf(kUnpackFolder, unpackFolder)) {
        logError("Refused the package file name " + packageFileName + kTail);
        return;
    }

    // Created only after the name check, because its destructor deletes whatever unpackFolder
    // names. From here on every return, and an exception too, goes through that cleanup.
    AttemptCleanup cleanup(packagePath, unpackFolder);
    StagedPackage staged;
    const std::string tools = ToolboxRoot() + kToolFolder;
    if (!verifyStaged(packagePath, stem, tools, staged, cleanup)) {
        logError("Failed to verify the file " + packagePath + kTail);
        return;
    }
    if (!unpack(staged, unpackFolder)) {
        logError("Failed to unzip the application " + stem + kTail);
        return;
    }
    // The unpacked files are all that is needed from here, so the download goes now and does not
    // wait for the build and the installation.
    cleanup.removePackage();

    std::string error;
    PackageDescription incoming;
    if (!readDescription(unpackFolder + "/misc/PackageDescription.json", incoming, error)) {
        logError("Exception in parsing PackageDescription.json file of the application " + stem + kTail);
        return;
    }
    // This name comes from inside the package, not from the file name, so it needs its own check:
    // "../x" would lead out of the install folder.
    const std::string installed = kInstallFolder + incoming.applicationName;
    if (!IsPackageFolderName(incoming.applicationName) || !IsDirectChildOf(kInstallFolder, installed)) {
        logError("Refused the application name \"" + incoming.applicationName + "\" of the application " + stem +
                 kTail);
        return;
    }
    std::error_code ec;
    const bool existed = fs::exists(installed, ec);
    PackageDescription current;
    if (existed && !readDescription(installed + "/misc/PackageDescription.json", current, error)) {
        // Nothing tells its version: replace it like an older one.
        logError("Unable to read the description of the installed application " + incoming.applicationName + ": " +
                 error);
    } else if (existed && current.version == incoming.version) {
        // The installed folder is left as it is; the cleanup discards the unpacked one.
        logInfo("The version of deployed application " + incoming.applicationName +
                " and the version of the application received from OTA service are same.");
        return;
    }
    // Checked before the build, so that no time goes into compiling a package for another
    // architecture.
    if (incoming.architecture != kExpectedArchitecture) {
        logError(std::string("Error in installing application downloaded by the OTA service. Expected target "
                             "architecture ") +
                 kExpectedArchitecture + " but found " + incoming.architecture);
        return;
    }
    if (!incoming.containsExecutable && !buildSources(tools, unpackFolder)) {
        logError("Failed to compile the application " + stem + kTail);
        return;
    }

    // Comes after the build so that its output is covered too, and before the move so that the
    // application never appears with the modes it was unpacked with.
    restrictPermissions(unpackFolder);
    if (!replaceInstalled(unpackFolder, installed, existed, error)) {
        logError("Failed to install the application " + stem + kTail + " " + error);
        return;
    }
    // A first installation sends no command. For an update it is pushed only after the swap, so
    // whoever handles it finds the new files in place.
    if (existed) {
        dispatcher->GetCommandQueue()->Push({DaemonCommand::ApplicationUpdated, stem});
        logInfo("The application " + stem + " with version " + current.version + " is replaced with that of " +
                incoming.version + ".");
    }
}

}  // namespace vy::daemon
