/*
 * Carries out the host's commands and supervises the started processes, on two threads that share
 * one state table. The command loop pops payloads and launches, stops, suspends or updates
 * applications, while the supervisor scans the applications folder and checks whether processes
 * still live. Both answer the host through Send. A launch or stop command merely sets things
 * going: supervision later confirms the start or reports the end. Since either thread may change
 * an entry between another's look and its action, changes tied to a process go through
 * table.Transition, which names the expected states and process.
 */
#include "Dispatcher.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>

#include "DaemonRTPSHandler.h"
#include "LaunchFiles.h"

namespace vy::daemon {

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
    // With an error code passed, a failed check, such as a folder that may not be entered, counts
    // as absent and does not throw.
    std::error_code ec;
    return fs::exists(path, ec);
}

// A name from the host names a folder inside the applications folder; "."
// and ".." parts or empty parts would lead out of it, and so would a NUL
// byte, which ends the path the system sees ("..\0x" is "..").
bool staysInsideApps(const std::string& name) {
    if (name.find('\0') != std::string::npos) return false;
    // Walks the parts between slashes. "a/b" passes with the parts "a" and "b"; "/a" starts with
    // an empty part and "a/" ends with one, so both are refused, as is empty text.
    std::size_t start = 0;
    while (true) {
        std::size_t end = name.find('/', start);
        std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// An application name from a description: one folder below the composition.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A file the daemon reads as JSON. One that cannot be opened is logged and
// read as empty text, which is not JSON.
std::string readLaunchFile(const std::string& path) {
    try {
        return ReadWholeFile(path);
    } catch (const std::system_error& e) {
        DaemonLogger().LogError() << "Unable to read " << path << ": " << e.code().message();
        return std::string();
    }
}

}  // namespace

// Gives bare names, in no particular order. A path that is no folder gives an empty list without a
// log line; an error on the way is logged and the names found so far are returned.
std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return names;
    fs::directory_iterator it(path, ec);
    // increment(ec) is used because ++ would throw on a read error.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
    if (ec) DaemonLogger().LogError() << "Unable to list " << path << ": " << ec.message();
    return names;
}

Dispatcher::Dispatcher(const std::string& appsPath_, const std::string& hostName,
                       const BoardDeployDaemonConfiguration& configuration)
    : commandQueue(std::make_shared<CommandQueue<ControlPayload, false>>()),
      commandSignal(std::make_shared<std::condition_variable>()),
      appsPath(appsPath_) {
    // The handler shares the queue and signal, which the initializer list has already made. Start
    // comes after it because the supervisor sends through rtpsHandler from its first pass.
    limits = std::make_shared<UlimitsConfigurator>();
    rtpsHandler = std::make_shared<DaemonRTPSHandler>(hostName, commandQueue, commandSignal, configuration);
    Start();
}

Dispatcher::Dispatcher(const std::string& appsPath_, std::shared_ptr<ResponseSink> sink, std::int32_t periodSeconds,
                       std::chrono::milliseconds killWait)
    : signals(killWait),
      commandQueue(std::make_shared<CommandQueue<ControlPayload, false>>()),
      commandSignal(std::make_shared<std::condition_variable>()),
      appsPath(appsPath_),
      supervisionPeriod(periodSeconds) {
    limits = std::make_shared<UlimitsConfigurator>();
    // No topic handler is built here, so commands do not arrive from the host and answers go to
    // the given sink. A periodSeconds of 0 makes the supervision passes run back to back.
    rtpsHandler = std::move(sink);
    Start();
}

void Dispatcher::Start() {
    (void)CheckProcessHandles();
    // The second thread reads the table, the paths and the sink from here on, so these must be set
    // before.
    supervisor = std::thread([this] { Supervise(); });
}

Dispatcher::~Dispatcher() {
    // The flag is set first, then sleepMutex is taken and released. The supervisor therefore
    // either sees the flag in its test or is already waiting when the notification comes. A pass
    // under way is finished before the join returns.
    stopFlag.exchange(true);
    { std::lock_guard<std::mutex> lock(sleepMutex); }
    sleepWake.notify_all();
    if (supervisor.joinable()) supervisor.join();
}

void Dispatcher::SetStepHook(StepHook hook) {
    std::lock_guard<std::mutex> lock(hookMutex);
    stepHook = std::move(hook);
}

void Dispatcher::Step(const char* step, const std::string& name) {
    // The hook is copied under the lock and called without it, so a slow hook holds up nobody in
    // SetStepHook and may itself set another hook.
    StepHook hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = stepHook;
    }
    if (hook) hook(step, name);
}

void Dispatcher::Send(std::int32_t code, const std::string& text) {
    // Called from the command loop and from the supervisor, so a sink must stand concurrent calls.
    // Without a sink the answer is dropped.
    if (rtpsHandler) rtpsHandler->publishResponse(code, text);
}

void Dispatcher::JoinSupervision() {
    // Returns once the supervision loop has seen stopFlag. The thread is no longer joinable
    // afterwards, so the destructor does not join it a second time.
    if (supervisor.joinable()) supervisor.join();
}

void Dispatcher::RunCommandLoop() {
    // The flag is looked at between commands: a command under way is finished, and those still
    // queued are left.
    while (!stopFlag.load()) {
        if (commandQueue->Empty()) {
            std::unique_lock<std::mutex> lock(waitMutex);
            // Commands are pushed without waitMutex, so a notification can fall between the
            // predicate's test and the wait. The 3 s limit bounds the delay in that case, and the
            // predicate absorbs spurious wake-ups.
            commandSignal->wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(3),
                                      [this] { return !commandQueue->Empty() || stopFlag.load(); });
            continue;
        }
        ControlPayload payload;
        // Pop tests for emptiness again under the queue's own mutex, so the earlier answer of
        // Empty is not relied on.
        if (!commandQueue->Pop(payload)) continue;
        DaemonLogger().LogDebug() << "Consumed new command from Command Queue!!!";
        try {
            HandleCommand(payload);
        } catch (const std::exception& e) {
            // One bad command (an unreadable description, say) must not end the daemon.
            DaemonLogger().LogError() << "Command " << static_cast<int>(payload.command) << " failed: " << e.what();
        }
    }
}

void Dispatcher::HandleCommand(ControlPayload payload) {
    const std::string& arg = payload.argument;
    // These build paths below the applications folder from the host's text,
    // as a launch does: a name that would lead out of it is refused the same way.
    const bool namesAFolder = payload.command == DaemonCommand::StartComposition ||
                              payload.command == DaemonCommand::StopComposition ||
                              payload.command == DaemonCommand::ApplicationUpdated;
    if (namesAFolder && !staysInsideApps(arg)) {
        Send(NotInstalled, arg);
        return;
    }
    // A launch argument still contains options at this point, so its name is checked in Launch
    // after the split. Terminate, Kill, Suspend and Resume use the name as a key of the table and
    // build no path from it.
    switch (payload.command) {
    case DaemonCommand::Status: StatusCommand(); break;
    case DaemonCommand::Launch: LaunchCommand(arg); break;
    case DaemonCommand::Terminate: TerminateApplication(arg, false); break;
    case DaemonCommand::Suspend: SuspendCommand(arg); break;
    case DaemonCommand::Resume: ResumeCommand(arg); break;
    case DaemonCommand::ConfirmRunning: Send(Running, arg); break;
    case DaemonCommand::ConfirmStopped: Send(Stopped, arg); break;
    case DaemonCommand::Kill: TerminateApplication(arg, true); break;
    case DaemonCommand::StartComposition: StartComposition(arg); break;
    case DaemonCommand::StopComposition: StopComposition(arg); break;
    case DaemonCommand::ApplicationUpdated: ApplicationUpdated(arg); break;
    default: std::cerr << "ACTION: Unknown command." << std::endl; break;
    }
}

void Dispatcher::StatusCommand() {
    // One snapshot serves both loops, so the compositions match the applications just reported.
    // States in transition, such as launching, get no answer here; supervision reports how they
    // turn out.
    auto snapshot = table.Snapshot();
    for (const auto& [name, state] : snapshot) {
        switch (state) {
        case StateAvailable: Send(Available, name); break;
        case StateRunning: Send(Running, name); break;
        case StateSuspended: Send(Suspended, name); break;
        case StateEnded: Send(Stopped, name); break;
        default: break;
        }
    }
    // A composition is known through its components' names. The set turns "nav/ui" and "nav/map"
    // into a single answer for "nav".
    std::set<std::string> compositions;
    for (const auto& entry : snapshot) {
        auto slash = entry.first.find('/');
        if (slash != std::string::npos) compositions.insert(entry.first.substr(0, slash));
    }
    for (const auto& comp : compositions) Send(CompositionPresent, comp);
}

void Dispatcher::SuspendCommand(const std::string& name) {
    // The three values are read in separate calls, and the supervisor may change the entry between
    // them. Transition therefore tests the state and the process once more after the signal.
    std::int32_t pid = table.GetPid(name);
    std::int32_t state = table.GetState(name);
    auto process = table.GetProcess(name);
    if (pid > 0 && state == StateRunning && process) {
        DaemonLogger().LogInfo() << "ACTION: Suspending process:" << name << " with PID:" << pid;
        int error = 0;
        // A process that ended since it was looked at is not suspended.
        if (signals.Suspend(process.get(), error) &&
            table.Transition(name, {StateRunning}, StateSuspended, process.get())) {
            Send(Suspended, name);
        } else {
            Send(SuspendFailed, name);
        }
        return;
    }
    Send(SuspendFailed, name);
}

void Dispatcher::ResumeCommand(const std::string& name) {
    std::int32_t pid = table.GetPid(name);
    std::int32_t state = table.GetState(name);
    auto process = table.GetProcess(name);
    if (pid > 0 && state == StateSuspended && process) {
        DaemonLogger().LogInfo() << "ACTION: Resuming process: " << name << " with PID:" << pid;
        int error = 0;
        // As with suspending, the signal comes first and the table follows. If the process has
        // ended meanwhile, Transition refuses and the host hears ResumeFailed, so an ended entry
        // is not turned back to running.
        if (signals.Continue(process.get(), error) &&
            table.Transition(name, {StateSuspended}, StateRunning, process.get())) {
            Send(Resumed, name);
        } else {
            Send(ResumeFailed, name);
        }
        return;
    }
    Send(ResumeFailed, name);
}

void Dispatcher::LaunchCommand(const std::string& argument) {
    const std::vector<std::string> texts = SplitLaunchArgument(argument, listSeparator);
    // Relies on the split giving at least one text. The texts "nav", "-port", "4000" launch "nav"
    // with the options "-port" and "4000".
    const std::string& name = texts[0];
    // Counts just as the second text. The first one then names a group, and further texts are
    // ignored.
    if (texts.size() > 1 && texts[1] == "-execOrder") {
        LaunchExecutionGroup(name);
        return;
    }
    Launch(name, std::vector<std::string>(texts.begin() + 1, texts.end()));
}

void Dispatcher::LaunchExecutionGroup(const std::string& name) {
    const std::string path = appsPath + "/groups.json";
    if (!exists(path)) {
        Send(GroupsFileMissing, name);
        return;
    }
    DaemonLogger().LogInfo() << "Group information is found at location " << path;
    std::vector<std::string> members;
    switch (FindExecutionGroup(readLaunchFile(path), name, members)) {
    case GroupLookup::Invalid: Send(GroupsFileInvalid, name); break;
    case GroupLookup::NotFound: break;
    case GroupLookup::Found:
        // Members are started in the order of the list without waiting for one to be up before the
        // next. Each launch sends its own answers, and a failed one does not hold back the rest.
        for (const auto& member : members) Launch(member, {});
        break;
    }
}

// Found means that a path was built, not that the file exists; Launch tests that. With the
// applications folder A, "nav" gives A/nav/nav. For "nav/ui" the description is sought at
// A/nav/nav/ui/misc/PackageDescription.json: if it names the application "Ui" the result is
// A/nav/Ui/Ui, and if there is none it is A/nav/ui/ui.
Dispatcher::Resolve Dispatcher::ResolveExecutable(const std::string& name, std::string& path) {
    auto slash = name.find('/');
    if (slash == std::string::npos) {
        path = appsPath + "/" + name + "/" + name;
        return Resolve::Found;
    }
    std::string composition = name.substr(0, slash);
    std::string description = appsPath + "/" + composition + "/" + name + "/misc/PackageDescription.json";
    if (!exists(description)) {
        std::string leaf = name.substr(name.find_last_of('/') + 1);
        path = appsPath + "/" + name + "/" + leaf;
        return Resolve::Found;
    }
    std::string app;
    try {
        app = ReadPackageDescription(description).applicationName;
    } catch (const std::exception& e) {
        DaemonLogger().LogError() << "Unable to read package description " << description << ": " << e.what();
        return Resolve::Unreadable;
    }
    if (!isPlainName(app)) {
        DaemonLogger().LogError() << "Package description " << description << " names no plain application: '" << app
                                  << "'";
        // Kept apart from Unreadable because Launch answers the two differently: NotInstalled
        // here, LaunchFailed there.
        return Resolve::NotPlain;
    }
    path = appsPath + "/" + composition + "/" + app + "/" + app;
    return Resolve::Found;
}

std::string Dispatcher::ExecutablePath(const std::string& name) {
    std::string path;
    // Both failures give empty text; the log tells them apart.
    return ResolveExecutable(name, path) == Resolve::Found ? path : std::string();
}

// True means that a process was started and recorded, not that it is up: Running is sent by a
// later supervision pass. The checks run from cheap to costly, and nothing is started until all
// have passed.
bool Dispatcher::Launch(const std::string& name, const std::vector<std::string>& options) {
    auto slash = name.find('/');
    std::string appFolder = appsPath + "/" + (slash == std::string::npos ? name : name.substr(0, slash));
    // For "nav/ui" below A this is A/nav/nav/ui, the same folder in which ResolveExecutable looks
    // for the description.
    std::string workingFolder = slash == std::string::npos ? appFolder : appFolder + "/" + name;
    // The name is tested first, so that exists is not asked about a path outside the applications
    // folder.
    if (!staysInsideApps(name) || !exists(appFolder)) {
        table.Remove(name);
        Send(NotInstalled, name);
        return false;
    }
    std::int32_t state = table.GetState(name);
    // The range relies on the numeric order of the states: running and suspended lie between
    // launching and terminating, and each of these has a process.
    if (state >= StateLaunching && state <= StateTerminating) {
        Send(AlreadyRunning, name);
        return false;
    }
    DaemonLogger().LogInfo() << "ACTION: Launching process: " << name;
    std::string executable;
    switch (ResolveExecutable(name, executable)) {
    case Resolve::Found: break;
    case Resolve::NotPlain: Send(NotInstalled, name); return false;
    case Resolve::Unreadable: Send(LaunchFailed, name); return false;
    }
    std::vector<std::string> args{executable};

    // Just the first "-port" is looked at, since each way through the body leaves the loop. In
    // "-port 4000" the number 4000 is tried out; if it is taken, the launch ends here with a log
    // line, before a process exists.
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] != "-port") continue;
        // A "-port" without a usable number is passed on unchecked.
        if (i + 1 < options.size()) {
            int port = 0;
            try {
                port = std::stoi(options[i + 1]);
            } catch (const std::exception&) {
                break;
            }
            std::string errorText;
            if (!IsPortFree(port, errorText)) {
                DaemonLogger().LogError()
                    << "Unable to use network port '" << port << "' for XCP communication by application '" << name
                    << "'. Error message is : " << errorText
                    << ".  Use valid network port in the configuration settings.";
                return false;
            }
        }
        break;
    }
    // The executable's path stays the first argument and the options follow in the order given.
    args.insert(args.end(), options.begin(), options.end());

    std::string description = workingFolder + "/misc/PackageDescription.json";
    bool serviceInterface = false;
    if (exists(description)) {
        // A description that exists but cannot be read stops the launch, because it would be
        // unknown whether the service arguments are needed.
        try {
            serviceInterface = ReadPackageDescription(description).serviceInterfaceEnabled;
        } catch (const std::exception& e) {
            DaemonLogger().LogError() << "Unable to read package description " << description << ": " << e.what();
            Send(LaunchFailed, name);
            return false;
        }
    }
    if (serviceInterface) {
        // This can be another folder than the working folder: when the description of "nav/ui"
        // names "Ui", the description lies below A/nav/nav/ui and options.rsp is sought in
        // A/nav/Ui.
        std::string executableFolder = executable.substr(0, executable.find_last_of('/'));
        if (!exists(executableFolder + "/options.rsp")) {
            args.emplace_back("-s");
            args.emplace_back("ServiceInstanceManifest.json");
        }
    }

    std::shared_ptr<ProcessHandle> process;
    int error = 0;
    if (exists(executable) && StartProcess(workingFolder, args, limits, process, error)) {
        // Recorded after the start has succeeded, so a failed start leaves the previous entry as
        // it was. From now on CheckProcess follows the process.
        table.RecordLaunch(name, process);
        DaemonLogger().LogInfo() << "Process launch initiated: " << name
                                 << " with PID:" << static_cast<int>(process->pid());
        return true;
    }
    Send(LaunchFailed, name);
    return false;
}

// True means that the stop signal was sent, not that the process has ended; supervision sends
// Exited when it sees the end. Runs on the command loop, and on the supervisor when a stop takes
// too long.
bool Dispatcher::TerminateApplication(const std::string& name, bool force) {
    std::int32_t pid = table.GetPid(name);
    std::int32_t state = table.GetState(name);
    auto process = table.GetProcess(name);
    // A process still launching is refused too, as its state lies below running. One already
    // terminating is accepted, which lets a forced stop follow a gentle one.
    if (pid < 1 || !process || state < StateRunning || state > StateTerminating) {
        Send(TerminateFailed, name);
        return false;
    }
    int error = 0;
    // A process that cannot be woken cannot be signalled either: Terminate reports it.
    if (state == StateSuspended) (void)signals.Continue(process.get(), error);
    DaemonLogger().LogInfo() << "ACTION: Terminating process: " << name << " with PID:" << pid;
    if (signals.Terminate(process.get(), !force, error)) {
        Step("signalled", name);
        // A process that has ended meanwhile stays ended: its end is answered once.
        (void)table.Transition(name, {StateRunning, StateSuspended, StateTerminating}, StateTerminating, process.get());
        return true;
    }
    Send(TerminateFailed, name);
    return false;
}

std::string Dispatcher::HierarchyPath(const std::string& composition) const {
    // "nav" gives A/nav/nav_CompositionHierarchy.json. Discover and ApplicationUpdated take the
    // existence of this file as the sign that a folder is a composition and not a single
    // application.
    return appsPath + "/" + composition + "/" + composition + "_CompositionHierarchy.json";
}

bool Dispatcher::ReadCompositionHierarchy(const std::string& path, std::vector<std::string>& names) {
    // A missing file and one that cannot be parsed both give false, so callers cannot tell them
    // apart.
    if (!exists(path)) return false;
    return ParseCompositionHierarchy(readLaunchFile(path), names);
}

bool Dispatcher::StartComposition(const std::string& name) {
    std::vector<std::string> components;
    if (!ReadCompositionHierarchy(HierarchyPath(name), components)) return false;
    for (const auto& component : components) {
        // Components that already have a process are passed over here; Launch would answer
        // AlreadyRunning for each of them.
        std::int32_t state = table.GetState(component);
        if (state < StateLaunching || state > StateTerminating) Launch(component, {});
    }
    // Says that the hierarchy was read. Whether each component started is told by the answers
    // Launch sends.
    return true;
}

bool Dispatcher::StopComposition(const std::string& name) {
    std::vector<std::string> components;
    if (!ReadCompositionHierarchy(HierarchyPath(name), components)) return false;
    for (const auto& component : components) {
        // Components in other states are passed over, so the host gets no TerminateFailed for
        // those that are not running, and a stop already under way is not signalled again.
        std::int32_t state = table.GetState(component);
        if (table.GetPid(component) > 0 && (state == StateRunning || state == StateSuspended))
            TerminateApplication(component, false);
    }
    return true;
}

void Dispatcher::ApplicationUpdated(const std::string& name) {
    const std::string hierarchy = HierarchyPath(name);
    if (exists(hierarchy))
        UpdateComposition(name, hierarchy);
    else
        RestartUpdated(name, false);
    // Sent after the restart attempt, whatever its outcome; a failed launch has its own answer
    // before this one.
    Send(Updated, name);
}

void Dispatcher::UpdateComposition(const std::string& name, const std::string& hierarchy) {
    std::vector<std::string> components;
    // A hierarchy that cannot be read leaves no component: all old ones go.
    (void)ReadCompositionHierarchy(hierarchy, components);
    // The slash keeps an update of "nav" from touching "navigator/ui", which also starts with
    // "nav".
    const std::string prefix = name + "/";
    // Walks a snapshot, so entries can be removed from the table inside the loop.
    for (const auto& entry : table.Snapshot()) {
        const std::string& old = entry.first;
        if (old.compare(0, prefix.size(), prefix) != 0) continue;
        if (std::find(components.begin(), components.end(), old) != components.end()) {
            RestartUpdated(old, false);
            continue;
        }
        // The old process is killed, not restarted, and its entry goes at once. From then on
        // supervision has nothing to report under this name, and the host hears Removed.
        RestartUpdated(old, true);
        table.Remove(old);
        Send(Removed, old);
    }
    for (const auto& component : components) {
        // A component new in this version becomes available but is not started. Setting the state
        // here also keeps the next Discover pass from announcing it as new.
        if (table.GetState(component) == StateAbsent) table.SetState(component, StateAvailable);
        Send(Updated, component);
    }
}

void Dispatcher::RestartUpdated(const std::string& name, bool force) {
    std::int32_t pid = table.GetPid(name);
    std::int32_t state = table.GetState(name);
    // An application that was not running before the update is not started by it.
    if (pid <= 0 || (state != StateRunning && state != StateSuspended)) return;
    // A suspended application is killed and stays down: just one that was running is launched
    // again.
    if (state == StateSuspended || force) {
        TerminateApplication(name, true);
        return;
    }
    if (!TerminateApplication(name, false)) return;
    bool ended = table.GetState(name) == StateEnded;
    // The state turns to ended on the supervisor thread, so supervision must be running for this
    // wait to succeed. The looks happen about 0 to 19 s after the stop, one per second, and no
    // other command is carried out meanwhile.
    for (int poll = 0; poll < 20 && !ended; ++poll) {
        ended = table.GetState(name) == StateEnded;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!ended) {
        DaemonLogger().LogError() << "Unable to start updated application " << name
                                  << ". Previous application was not terminated successfully.";
        return;
    }
    DaemonLogger().LogInfo() << "Launching updated application " << name << " ...";
    // The new process starts without the options of the earlier launch.
    Launch(name, {});
}

void Dispatcher::Supervise() {
    while (!stopFlag.load()) {
        // An exception leaving the thread's function would end the whole daemon, so a failed pass
        // is logged and the next one tries again.
        try {
            SupervisionPass();
        } catch (const std::exception& e) {
            DaemonLogger().LogError() << "Supervision pass failed: " << e.what();
        }
        if (supervisionPeriod <= 0) continue;
        std::unique_lock<std::mutex> lock(sleepMutex);
        // The predicate lets the destructor end the pause at once and sends a spurious wake-up
        // back to sleep.
        sleepWake.wait_for(lock, std::chrono::seconds(supervisionPeriod), [this] { return stopFlag.load(); });
    }
}

void Dispatcher::SupervisionPass() {
    Discover();
    Check();
}

void Dispatcher::Discover() {
    std::vector<std::string> newCompositions;
    for (const auto& entry : ListFolder(appsPath)) {
        // A composition gets no entry under its own name here, so its hierarchy is read again in
        // each pass and components added later are found. Components with an entry are skipped
        // below, which keeps them from being announced twice.
        if (table.GetState(entry) != StateAbsent) continue;
        std::string hierarchy = HierarchyPath(entry);
        if (exists(hierarchy)) {
            std::vector<std::string> components;
            // One that cannot be read yields no component and is read again next pass.
            (void)ReadCompositionHierarchy(hierarchy, components);
            bool any = false;
            for (const auto& component : components) {
                if (table.GetState(component) != StateAbsent) continue;
                table.SetState(component, StateAvailable);
                Send(Available, component);
                any = true;
            }
            // Announced after the loop, so the host hears of the components before their
            // composition, and not at all when none of them is new.
            if (any) newCompositions.push_back(entry);
        } else {
            table.SetState(entry, StateAvailable);
            Send(Available, entry);
        }
    }
    for (const auto& comp : newCompositions) Send(CompositionPresent, comp);
}

void Dispatcher::Check() {
    std::set<std::string> goneCompositions;
    for (const auto& [name, state] : table.Snapshot()) {
        // A missing folder removes just entries without a process; one that still has a process is
        // followed until it ends, and a later pass then removes it.
        if (state == StateAvailable || state == StateEnded) {
            auto slash = name.find('/');
            // For "nav/ui" the composition's folder A/nav is tested, not the component's own. If
            // it is gone, the components leave the table without single answers and one
            // CompositionRemoved is sent for "nav".
            std::string folder = appsPath + "/" + (slash == std::string::npos ? name : name.substr(0, slash));
            if (!exists(folder)) {
                table.Remove(name);
                if (slash == std::string::npos)
                    Send(Removed, name);
                else
                    goneCompositions.insert(name.substr(0, slash));
            }
        } else if (state >= StateLaunching && state <= StateTerminating) {
            CheckProcess(name, state);
        }
    }
    for (const auto& comp : goneCompositions) Send(CompositionRemoved, comp);
}

// Each change is made only if the name still holds the process looked at
// and a state it may change from: commands run meanwhile on the main thread.
void Dispatcher::CheckProcess(const std::string& name, std::int32_t state) {
    auto process = table.GetProcess(name);
    int error = 0;
    const bool alive = signals.IsAlive(process.get(), error);
    // The first look after a start decides. A process that is alive becomes running and the host
    // is told; one that is already gone becomes ended with a log line, and no Exited is sent.
    if (state == StateLaunching) {
        if (alive) {
            if (table.Transition(name, {StateLaunching}, StateRunning, process.get())) Send(Running, name);
        } else if (table.Transition(name, {StateLaunching}, StateEnded, process.get())) {
            Step("ended", name);
            DaemonLogger().LogError() << "Failed to launch application '" << name << "'.";
        }
        return;
    }
    if (!alive) {
        // A refused change means that a command has altered or replaced the entry meanwhile.
        // Nothing is reported then, since the news would concern an older process.
        if (!table.Transition(name, {StateRunning, StateSuspended, StateTerminating}, StateEnded, process.get()))
            return;
        Step("ended", name);
        Send(Exited, name);
        // Clears the count, so that the next stop under this name starts its wait from the
        // beginning.
        stopWaitSeconds.erase(name);
        return;
    }
    if (state != StateTerminating) return;
    auto wait = stopWaitSeconds.find(name);
    // The first pass that sees the stop starts the count at 0. The map needs no lock, as it is
    // used on the supervision thread.
    if (wait == stopWaitSeconds.end()) {
        stopWaitSeconds[name] = 0;
        return;
    }
    wait->second += supervisionPeriod;
    // With a period of 3 s the passes count 0, 3, 6 and so on to 18, and the eighth reaches 21 and
    // kills the process. The count goes on, so later passes repeat the kill until the process is
    // seen to have ended.
    if (wait->second > 19) TerminateApplication(name, true);
}

}  // namespace vy::daemon
