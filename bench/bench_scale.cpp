// How far the driver scales: camsim serves N channels of a 1080p H.264 clip
// at 8 Mbit/s (made by ffmpeg here), ombrelix-host records all N through the
// driver's exports, over UDP and over interleaved TCP. Each process runs on
// its own, so that the CPU counted for the driver is the host's alone. Per
// run it prints the frames delivered against those camsim sent, the driver
// process's CPU per received MB, its resident memory and threads, and the
// delay to the first frame. Beside the driver, `ffmpeg -c copy` and
// GStreamer's rtspsrc (gst-launch-1.0) each read one more channel of the same
// camera in the same run, and the three CPU figures per MB are set side by
// side with their ratios.
//
// Two senders: camsim, which sends each frame's packets in one burst, and
// GStreamer's RTSP server (tests/peers/gst_rtsp_server.py) serving the same
// clip with its own payloader, which paces them as many cameras do. With
// the GStreamer server camsim still answers PSIA over HTTP; every channel
// plays the server's one shared stream, so the frames sent are not counted;
// the reference clients join it only once the driver streams, so that the
// driver's first frame is that of a fresh session, not the running stream's
// next key frame (every 2 s).
//
// "after probe ms" is the first frame's delay beyond the driver's 2 s UDP
// port probe (over TCP, beyond the start call): the PSIA and RTSP exchanges,
// the sender's start and the depacketizer's hand-over. Over UDP at one
// channel it stays within 100 ms.
//
//   bench_scale [--channels 1,16,64,128,256] [--modes udp,tcp] [--senders camsim,gst]
//               [--window SECONDS] [--quiet-wait SECONDS] [--library libombrelix.so]
//
// --library measures another build of the driver (the default is the one
// built with the bench).
// --quiet-wait lets each run first wait, up to that long, for the rest of the
// machine to fall quiet (less than a sixth of a core for a second).
// The CPU figures hold only on an otherwise quiet machine: each run prints
// the CPU that everything else on the machine used during its window (in
// cores) and the load average it started with.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using bench::Child;
using bench::ReadAll;
using Clock = std::chrono::steady_clock;

constexpr unsigned kFps = 25;
constexpr unsigned kBitRateKbps = 8000;
constexpr unsigned kClipFrames = 100;  // 4 s, two key frames
constexpr unsigned kCamsimChannels = 256;
// The driver's search for a UDP port pair listens 2 s on the first free
// port before it sets up the session; interleaved sessions have no search.
constexpr double kPortProbeSeconds = 2.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string LoadAverage() {
    std::istringstream in(ReadAll("/proc/loadavg"));
    std::string one;
    in >> one;
    return one;
}

// CPU seconds the whole machine has spent busy so far (all cores).
double OwnCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double MachineBusySeconds() {
    std::istringstream in(ReadAll("/proc/stat"));
    std::string cpu;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return static_cast<double>(user + nice + system + irq + softirq + steal) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The kernel's count of datagrams dropped for a full receive buffer, over
// the whole machine.
uint64_t UdpBufferDrops() {
    std::istringstream in(ReadAll("/proc/net/snmp"));
    std::string names, values, line;
    while (std::getline(in, line)) {
        if (line.rfind("Udp: ", 0) != 0) continue;
        if (names.empty()) {
            names = line;
        } else {
            values = line;
            break;
        }
    }
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
        if (name == "RcvbufErrors") return std::strtoull(value.c_str(), nullptr, 10);
    return 0;
}

// A reference client (ffmpeg, GStreamer) reading one channel beside the
// driver, its stream counted on its standard output.
struct Reference {
    std::string name;
    Child child;
    uint64_t bytes = 0, bytes0 = 0;
    double cpu0 = 0;
    double ms = 0;  // CPU ms per MB in the window
    double mbps = 0;
};

struct RunResult {
    bool ok = false;
    std::string note;
    std::string load;
    uint64_t sent = 0;
    uint64_t delivered = 0;
    unsigned streaming = 0;
    double windowSeconds = 0;
    double driverMs = 0;       // CPU ms per MB received in the window
    double ffmpegMs = 0;
    double gstMs = 0;
    double gstMbps = 0;
    double driverMbps = 0;     // MB/s received in the window
    double ffmpegMbps = 0;
    uint64_t rssKb = 0;
    unsigned threads = 0;
    double firstMean = 0;
    double firstMax = 0;
    double firstMin = 0;
    uint64_t kernelDrops = 0;
    double othersCores = 0;  // CPU of everything else on the machine during the window
    double camsimCores = 0;
};

struct Setup {
    std::string work;
    std::string clip;
    std::string hostCopy;
    double window = 8;
    double quietWait = 0;  // seconds a run may wait for the rest of the machine to go quiet
    std::string library = OMBRELIX_LIBRARY;
};

// GStreamer's RTSP server serving the clip; its port once it listens.
bool StartGstServer(Child& server, const Setup& setup, double lifetime, uint16_t& port) {
    if (!server.Start({"/usr/bin/python3", OMBRELIX_GST_SERVER, "--clip", setup.clip, "--fps", std::to_string(kFps),
                       "--lifetime", std::to_string(static_cast<int>(lifetime))},
                      setup.work + "/gst-server.err", true))
        return false;
    return bench::WaitForOutput(server, [&](const std::string& text) {
        if (text.find('\n') == std::string::npos) return false;
        port = static_cast<uint16_t>(std::atoi(text.c_str()));
        return true;
    }) && port != 0;
}

// Waits until the machine spends less than a sixth of a core in a second,
// or the time is up.
void WaitForQuiet(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        const double before = MachineBusySeconds() - OwnCpuSeconds();
        usleep(1000000);
        if (MachineBusySeconds() - OwnCpuSeconds() - before < 1.0 / 6) return;
    }
}

bool MakeClip(const Setup& setup) {
    Child ffmpeg;
    const std::string source = "testsrc2=size=1920x1080:rate=" + std::to_string(kFps) +
                               ",noise=alls=10:allf=t,format=yuv420p";
    // A little under the padded rate, so that camsim's filler tops it up to
    // exactly 8 Mbit/s; a key frame every 2 s, as cameras send them.
    if (!ffmpeg.Start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", source,
                       "-frames:v", std::to_string(kClipFrames), "-c:v", "libx264", "-profile:v", "high", "-preset",
                       "ultrafast", "-g", "50", "-bf", "0", "-b:v", "7600k", "-maxrate", "8M", "-bufsize", "8M",
                       "-x264-params", "aud=1:repeat-headers=1:scenecut=0", "-f", "h264", setup.clip},
                      setup.work + "/ffmpeg-clip.err", false))
        return false;
    return ffmpeg.Wait(120000) == 0;
}

bool StartCamera(Child& camsim, const Setup& setup, unsigned channels, uint64_t frames, uint16_t& httpPort,
                 uint16_t& rtspPort) {
    if (!camsim.Start({OMBRELIX_CAMSIM, "--http-port", "0", "--rtsp-port", "0", "--channels", std::to_string(channels),
                       "--clip", setup.clip, "--fps", std::to_string(kFps), "--bitrate", std::to_string(kBitRateKbps),
                       "--frames", std::to_string(frames), "--inputs", "0", "--outputs", "0"},
                      setup.work + "/camsim.err", true))
        return false;
    return bench::WaitForOutput(
        camsim, [&](const std::string& text) { return bench::CamsimListens(text, httpPort, rtspPort); });
}

// Frames camsim reports per channel when it stops.
std::map<unsigned, uint64_t> StopCamera(Child& camsim) {
    std::map<unsigned, uint64_t> sent;
    camsim.Signal(SIGTERM);
    std::string text;
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end) {
        pollfd p{camsim.Output(), POLLIN, 0};
        poll(&p, 1, 100);
        if (!camsim.Read(text)) break;
    }
    camsim.Wait(5000);
    camsim.Kill();
    for (const std::string& line : Child::TakeLines(text)) {
        unsigned channel = 0;
        unsigned long long frames = 0;
        if (std::sscanf(line.c_str(), "camsim: channel %u sent %llu frames", &channel, &frames) == 2)
            sent[channel] = frames;
    }
    return sent;
}

RunResult RunOne(const Setup& setup, const std::string& sender, const std::string& mode, unsigned n) {
    const bool paced = sender == "gst";
    RunResult result;
    result.load = LoadAverage();
    // Channels start over a few seconds (a UDP port probe alone takes 2 s);
    // every channel must still be streaming when the window closes.
    const double startAllowance = 6 + n / 16.0;
    const uint64_t frames = static_cast<uint64_t>((setup.window + startAllowance + 2) * kFps);
    {
        std::ofstream config(setup.work + "/host/Ombrelix.xml");
        config << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration><Device><VideoChannel><RTPMode>"
               << (mode == "udp" ? "RTPoverUDP" : "RTPoverTCP") << "</RTPMode></VideoChannel></Device></Configuration>\n";
    }

    Child camsim;
    uint16_t httpPort = 0, rtspPort = 0;
    // camsim has at most 256 channels: beyond 254 the reference clients
    // have none of their own and stay out.
    const bool withReferences = paced || n + 2 <= kCamsimChannels;
    if (!StartCamera(camsim, setup, paced ? 1 : std::min(n + 2, kCamsimChannels), frames, httpPort, rtspPort)) {
        result.note = "camsim did not start (see " + camsim.ErrorFile() + ")";
        return result;
    }
    Child gstServer;
    if (paced && !StartGstServer(gstServer, setup, startAllowance + frames / static_cast<double>(kFps) + 90,
                                 rtspPort)) {
        result.note = "the GStreamer RTSP server did not start (see " + gstServer.ErrorFile() + ")";
        return result;
    }
    const uint64_t dropsBefore = UdpBufferDrops();

    Child host;
    const double hostLimit = startAllowance + frames / static_cast<double>(kFps) + 20;
    std::vector<std::string> hostArgs = {setup.hostCopy, "record", "--library", setup.library, "-a", "127.0.0.1",
                                         "-p", std::to_string(httpPort), "-u", "admin", "-w", "admin", "-n",
                                         std::to_string(n), "--codec", "h264", "--width", "1920", "--height", "1080",
                                         "--interval", std::to_string(1000 / kFps), "-d", std::to_string(hostLimit),
                                         "--discard", "--progress", "-q"};
    // The capability text of each channel, as the capability query writes
    // it: PSIA channel id, RTSP port, rate controls, bit rates, qualities.
    for (unsigned i = 1; i <= n; ++i) {
        hostArgs.push_back("--capability");
        hostArgs.push_back(std::to_string(paced ? 1 : i) + ";" + std::to_string(rtspPort) +
                           ";CBR,VBR;64;8192;20,40,60,80,100");
    }
    if (!host.Start(hostArgs, setup.work + "/host.err", true)) {
        result.note = "ombrelix-host did not start";
        return result;
    }
    Reference refs[2];
    refs[0].name = "ffmpeg";
    refs[1].name = "GStreamer";
    // The GStreamer server plays one shared stream: the reference clients
    // join it once every channel of the driver streams, so that the driver
    // opens the stream as the first client of a fresh session (as a camera's
    // own stream starts with a key frame). Had they opened it first, the
    // driver's first frame would wait, after the port probe, for the running
    // stream's next key frame, up to 2 s that are the stream's, not ours.
    bool referencesStarted = false;
    auto startReferences = [&] {
        referencesStarted = true;
        if (!withReferences) return;
        auto url = [&](unsigned channel) {
            return "rtsp://admin:admin@127.0.0.1:" + std::to_string(rtspPort) + "/PSIA/Streaming/channels/" +
                   std::to_string(paced ? 1 : channel) + "?videoCodecType=H.264";
        };
        refs[0].child.Start({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-rtsp_transport", mode, "-i",
                             url(n + 1), "-map", "0:v", "-c", "copy", "-f", "h264", "pipe:1"},
                            setup.work + "/ffmpeg.err", true);
        refs[1].child.Start({"gst-launch-1.0", "-q", "rtspsrc", "location=" + url(n + 2), "protocols=" + mode,
                             "user-id=admin", "user-pw=admin", "!", "rtph264depay", "!",
                             "video/x-h264,stream-format=byte-stream", "!", "fdsink", "fd=1"},
                            setup.work + "/gstreamer.err", true);
    };
    if (!paced) startReferences();
    auto referencesStreaming = [&] {
        if (!referencesStarted) return false;
        for (Reference& r : refs)
            if (r.child.Output() >= 0 && r.bytes == 0) return false;
        return true;
    };

    const auto start = Clock::now();
    std::string hostText, summary, ignored;
    bool hostOpen = true;
    bool settling = false, windowOpen = false, windowDone = false, interrupted = false;
    Clock::time_point firstStream{}, windowStart{}, windowEnd{}, lastChange = start;
    uint64_t lastFrames = 0;
    uint64_t hostBytes0 = 0;
    double hostCpu0 = 0, camsimCpu0 = 0, ownCpu0 = 0, machine0 = 0;
    // Ends the window after setup.window seconds, or before the first
    // channel to stream can run out of frames.
    while (hostOpen) {
        std::vector<pollfd> fds = {{host.Output(), POLLIN, 0}};
        for (Reference& r : refs)
            if (r.child.Output() >= 0) fds.push_back({r.child.Output(), POLLIN, 0});
        poll(fds.data(), fds.size(), 100);
        for (Reference& r : refs)
            if (r.child.Output() >= 0 && !r.child.Read(ignored, &r.bytes)) r.child.Kill();
        hostOpen = host.Read(hostText);
        const auto now = Clock::now();
        for (const std::string& line : Child::TakeLines(hostText)) {
            double t = 0;
            unsigned streaming = 0;
            unsigned long long total = 0, bytes = 0;
            if (std::sscanf(line.c_str(), "progress %lf %u %llu %llu", &t, &streaming, &total, &bytes) != 4) {
                summary += line + "\n";
                continue;
            }
            result.streaming = streaming;
            if (streaming > 0 && firstStream == Clock::time_point{}) firstStream = now;
            if (total != lastFrames) {
                lastFrames = total;
                lastChange = now;
            }
            const bool lateStart = Seconds(now - start) > startAllowance + 4;
            if (!referencesStarted && (streaming == n || lateStart)) startReferences();
            const bool allStreaming = streaming == n && referencesStreaming();
            if (!settling && (allStreaming || lateStart)) {
                // One more second for the last channel to settle.
                settling = true;
                continue;
            }
            if (settling && !windowOpen && !windowDone) {
                windowOpen = true;
                windowStart = now;
                hostCpu0 = host.CpuSeconds();
                hostBytes0 = bytes;
                for (Reference& r : refs) {
                    r.cpu0 = r.child.CpuSeconds();
                    r.bytes0 = r.bytes;
                }
                camsimCpu0 = camsim.CpuSeconds() + (paced ? gstServer.CpuSeconds() : 0);
                ownCpu0 = OwnCpuSeconds();
                machine0 = MachineBusySeconds();
                if (!allStreaming) result.note = "not every channel streamed in time";
                continue;
            }
            const double framesLeft = frames / static_cast<double>(kFps) - Seconds(now - firstStream);
            if (windowOpen && (Seconds(now - windowStart) >= setup.window || framesLeft < 1.5)) {
                windowOpen = false;
                windowDone = true;
                windowEnd = now;
                const double mb = (bytes - hostBytes0) / 1e6;
                result.windowSeconds = Seconds(windowEnd - windowStart);
                result.driverMbps = mb / result.windowSeconds;
                const double hostCpu = host.CpuSeconds() - hostCpu0;
                result.driverMs = mb > 0 ? hostCpu * 1000 / mb : 0;
                const double camsimCpu = camsim.CpuSeconds() + (paced ? gstServer.CpuSeconds() : 0) - camsimCpu0;
                result.camsimCores = camsimCpu / result.windowSeconds;
                double ours = hostCpu + camsimCpu + OwnCpuSeconds() - ownCpu0;
                for (Reference& r : refs) {
                    if (r.child.Pid() <= 0) continue;
                    const double cpu = r.child.CpuSeconds() - r.cpu0;
                    ours += cpu;
                    const double rmb = (r.bytes - r.bytes0) / 1e6;
                    r.mbps = rmb / result.windowSeconds;
                    r.ms = rmb > 0 ? cpu * 1000 / rmb : 0;
                    r.child.Signal(SIGINT);
                }
                result.othersCores = std::max(0.0, MachineBusySeconds() - machine0 - ours) / result.windowSeconds;
                host.Footprint(result.rssKb, result.threads);
                result.ffmpegMs = refs[0].ms;
                result.ffmpegMbps = refs[0].mbps;
                result.gstMs = refs[1].ms;
                result.gstMbps = refs[1].mbps;
            }
        }
        // Every frame camsim will send has arrived, or nothing came for a
        // while after the window: the recording is over.
        if (!interrupted && windowDone &&
            (paced || lastFrames >= frames * n || Seconds(now - lastChange) > 3)) {
            host.Signal(SIGINT);
            interrupted = true;
        }
        if (Seconds(now - start) > hostLimit + 60) {
            result.note = "ombrelix-host did not end";
            return result;
        }
    }
    hostText += "\n";
    for (const std::string& line : Child::TakeLines(hostText)) summary += line + "\n";
    host.Wait(30000);
    for (Reference& r : refs) {
        r.child.Wait(5000);
        r.child.Kill();
    }
    gstServer.Signal(SIGTERM);
    gstServer.Wait(5000);
    gstServer.Kill();
    const std::map<unsigned, uint64_t> sent = StopCamera(camsim);
    result.kernelDrops = UdpBufferDrops() - dropsBefore;

    std::istringstream lines(summary);
    std::string line;
    unsigned counted = 0;
    while (std::getline(lines, line)) {
        unsigned channel = 0;
        unsigned long long delivered = 0, key = 0, bytes = 0;
        const char* first = std::strstr(line.c_str(), "first frame after ");
        if (std::sscanf(line.c_str(), " channel %u: %llu frames (%llu key), %llu bytes", &channel, &delivered, &key,
                        &bytes) != 4 || !first)
            continue;
        result.delivered += delivered;
        auto it = sent.find(channel + 1);
        if (!paced && it != sent.end()) result.sent += it->second;
        if (delivered > 0) {
            const double delay = std::atof(first + 18);
            result.firstMean += delay;
            result.firstMax = std::max(result.firstMax, delay);
            result.firstMin = counted == 0 ? delay : std::min(result.firstMin, delay);
            ++counted;
        }
    }
    if (counted) result.firstMean /= counted;
    result.ok = windowDone && (paced ? result.delivered > 0 : result.sent > 0);
    if (!windowDone && result.note.empty()) result.note = "no measuring window (see " + setup.work + ")";
    return result;
}

std::vector<unsigned> ParseList(const std::string& text) {
    std::vector<unsigned> values;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(static_cast<unsigned>(std::atoi(item.c_str())));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> counts = {1, 16, 64, 128, 256};
    std::vector<std::string> modes = {"udp", "tcp"};
    std::vector<std::string> senders = {"camsim", "gst"};
    Setup setup;
    auto words = [](const std::string& text) {
        std::vector<std::string> list;
        std::istringstream in(text);
        std::string w;
        while (std::getline(in, w, ',')) list.push_back(w);
        return list;
    };
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--channels") {
            counts = ParseList(argv[i + 1]);
        } else if (option == "--modes") {
            modes = words(argv[i + 1]);
        } else if (option == "--senders") {
            senders = words(argv[i + 1]);
        } else if (option == "--window") {
            setup.window = std::atof(argv[i + 1]);
        } else if (option == "--quiet-wait") {
            setup.quietWait = std::atof(argv[i + 1]);
        } else if (option == "--library") {
            setup.library = argv[i + 1];
        }
    }
    signal(SIGPIPE, SIG_IGN);
    const auto began = Clock::now();

    char folder[] = "/tmp/ombrelix-scale-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setup.work = folder;
    setup.clip = setup.work + "/bench_1920x1080.h264";
    // The driver reads its configuration next to the host's executable, so
    // the bench runs its own copy of the host.
    mkdir((setup.work + "/host").c_str(), 0755);
    setup.hostCopy = setup.work + "/host/ombrelix-host";
    {
        std::ifstream in(OMBRELIX_HOST, std::ios::binary);
        std::ofstream out(setup.hostCopy, std::ios::binary);
        out << in.rdbuf();
    }
    chmod(setup.hostCopy.c_str(), 0755);
    if (!MakeClip(setup)) {
        std::printf("ffmpeg could not make the clip (see %s/ffmpeg-clip.err)\n", setup.work.c_str());
        return 1;
    }
    std::printf("clip: 1920x1080 H.264, %u fps, padded to %u kbit/s by camsim (GStreamer serves it unpadded); "
                "measuring window %.0f s\n",
                kFps, kBitRateKbps, setup.window);
    std::printf("%-6s %-4s %4s %19s %6s %8s %8s %13s %11s %15s %14s %7s %7s %7s %6s\n", "sender", "mode", "N",
                "frames delivered", "lost", "MB/s", "CPU ms/MB", "RSS MB (/ch)", "threads", "first frame s",
                "after probe ms", "kernel", "sender", "others", "load");
    std::printf("%-6s %-4s %4s %19s %6s %8s %8s %13s %11s %15s %14s %7s %7s %7s %6s\n", "", "", "", "/ sent", "", "",
                "", "", "(/ch)", "mean / max", "min / max", "drops", "cores", "cores", "1 min");
    bool ok = true;
    std::vector<std::string> sideBySide;
    for (const std::string& sender : senders) {
        for (const std::string& mode : modes) {
            for (unsigned n : counts) {
                if (setup.quietWait > 0) WaitForQuiet(setup.quietWait);
                RunResult r = RunOne(setup, sender, mode, n);
                ok = ok && r.ok;
                const bool paced = sender == "gst";
                char frames[40], lost[20], rss[40], threads[40], first[40], afterProbe[40];
                std::snprintf(frames, sizeof frames, paced ? "%llu / -" : "%llu / %llu",
                              static_cast<unsigned long long>(r.delivered), static_cast<unsigned long long>(r.sent));
                std::snprintf(lost, sizeof lost, paced ? "-" : "%lld",
                              static_cast<long long>(r.sent) - static_cast<long long>(r.delivered));
                std::snprintf(rss, sizeof rss, "%.0f (%.2f)", r.rssKb / 1024.0, r.rssKb / 1024.0 / n);
                std::snprintf(threads, sizeof threads, "%u (%.1f)", r.threads, static_cast<double>(r.threads) / n);
                std::snprintf(first, sizeof first, "%.2f / %.2f", r.firstMean, r.firstMax);
                // The first frame's delay beyond the port probe: what the
                // session set-up, the camera and the hand-over took.
                const double probe = mode == "udp" ? kPortProbeSeconds : 0;
                std::snprintf(afterProbe, sizeof afterProbe, "%.0f / %.0f", (r.firstMin - probe) * 1000,
                              (r.firstMax - probe) * 1000);
                std::printf("%-6s %-4s %4u %19s %6s %8.2f %8.2f %13s %11s %15s %14s %7llu %7.2f %7.2f %6s%s%s\n",
                            sender.c_str(), mode.c_str(), n, frames, lost, r.driverMbps, r.driverMs, rss, threads,
                            first, afterProbe, static_cast<unsigned long long>(r.kernelDrops), r.camsimCores, r.othersCores,
                            r.load.c_str(), r.note.empty() ? "" : "  ", r.note.c_str());
                std::fflush(stdout);
                char text[200];
                auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
                std::snprintf(text, sizeof text, "%-6s %-4s %4u %8.2f %8.2f %8.2f %7.2f %7.2f  %.2f / %.2f / %.2f",
                              sender.c_str(), mode.c_str(), n, r.driverMs, r.ffmpegMs, r.gstMs,
                              ratio(r.driverMs, r.ffmpegMs), ratio(r.driverMs, r.gstMs), r.driverMbps / n,
                              r.ffmpegMbps, r.gstMbps);
                sideBySide.push_back(text);
            }
        }
    }
    std::printf("\nCPU ms per received MB, the driver (per channel) beside ffmpeg -c copy and GStreamer's rtspsrc,\n"
                "each reading one channel of the same camera in the same run (0: that client read nothing):\n");
    std::printf("%-6s %-4s %4s %8s %8s %8s %7s %7s  %s\n", "sender", "mode", "N", "driver", "ffmpeg", "GStreamer",
                "/ffmpeg", "/GStr", "MB/s a channel: driver / ffmpeg / GStreamer");
    for (const std::string& line : sideBySide) std::printf("%s\n", line.c_str());
    std::printf("bench_scale took %.0f s\n", Seconds(Clock::now() - began));
    if (ok) {
        std::string cleanup = "rm -rf '" + setup.work + "'";
        if (std::system(cleanup.c_str()) != 0) std::printf("could not remove %s\n", setup.work.c_str());
    } else {
        std::printf("files kept in %s\n", setup.work.c_str());
    }
    return ok ? 0 : 1;
}
