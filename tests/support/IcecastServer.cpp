#include "IcecastServer.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

std::string randomPassword()
{
    std::random_device random;
    std::string out;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        out += hex[random() % 16];
    return out;
}

std::string sourceHeaders(const std::string &Type, const SourceOptions &o)
{
    return "Content-Type: " + Type + "\r\nIce-Name: " + o.name + "\r\nIce-Genre: " + o.genre +
           "\r\nIce-Description: " + o.description + "\r\nIce-Bitrate: " + std::to_string(o.bitrateKbps) +
           "\r\nIce-Public: 0\r\n";
}

} // namespace

const std::string &IcecastServer::SourcePassword()
{
    static const std::string password = randomPassword();
    return password;
}

const std::string &IcecastServer::AdminPassword()
{
    static const std::string password = randomPassword();
    return password;
}

IcecastServer::IcecastServer()
{
    problem_ = missingPeers({"icecast2", "ffmpeg"});
    if (!problem_.empty())
        return;
    const auto logDir = dir_ / "log";
    std::filesystem::create_directories(logDir);
    const bool root = geteuid() == 0;
    if (root) {
        // As root the server drops to its own user, which must be able to write its logs.
        runProgram({"chown", "-R", "icecast2:icecast", dir_.path().string()});
        runProgram({"chmod", "755", dir_.path().string()});
    }
    for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
        port_ = freePort();
        const auto config = dir_ / "icecast.xml";
        std::ofstream xml(config);
        // It holds the passwords: for its owner's eyes only (the server reads it before it drops
        // to its own user).
        std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        xml << "<icecast>\n"
               "<limits><clients>50</clients><sources>10</sources><queue-size>524288</queue-size>"
               "<client-timeout>30</client-timeout><header-timeout>15</header-timeout>"
               "<source-timeout>5</source-timeout><burst-size>65535</burst-size></limits>\n"
               "<authentication><source-password>"
            << SourcePassword() << "</source-password><admin-user>admin</admin-user><admin-password>" << AdminPassword()
            << "</admin-password></authentication>\n"
               "<hostname>127.0.0.1</hostname>\n"
               "<listen-socket><port>"
            << port_
            << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
               "<fileserve>1</fileserve>\n"
               "<paths><basedir>/usr/share/icecast2</basedir><logdir>"
            << logDir.string()
            << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
               "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
               "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel>"
               "</logging>\n"
               "<security><chroot>0</chroot>";
        if (root)
            xml << "<changeowner><user>icecast2</user><group>icecast</group></changeowner>";
        xml << "</security>\n</icecast>\n";
        xml.close();
        server_ = ChildProcess({"icecast2", "-c", config.string()}, (dir_ / "server.out").string());
        if (waitForPort(port_, std::chrono::seconds(10)))
            ok_ = true;
        else
            server_.stop();
    }
    if (!ok_)
        problem_ = "icecast2 did not start";
}

IcecastServer::~IcecastServer()
{
    sources_.clear(); // stops every source before the server
    server_.stop();
}

std::string IcecastServer::url(const std::string &Mount) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + Mount;
}

bool IcecastServer::startSource(const std::string &Mount, const SourceOptions &o)
{
    std::string codec = "libmp3lame", format = "mp3", type = "audio/mpeg";
    if (o.codec == "aac") {
        codec = "aac";
        format = "adts";
        type = "audio/aac";
    } else if (o.codec == "ogg") {
        codec = "libvorbis";
        format = "ogg";
        type = "application/ogg";
    } else if (o.codec == "opus") {
        codec = "libopus";
        format = "ogg";
        type = "audio/ogg";
    } else if (o.codec == "flac") {
        codec = "flac";
        format = "ogg";
        type = "audio/ogg";
    }
    if (!o.contentType.empty())
        type = o.contentType;
    const std::string headers = sourceHeaders(type, o);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
                                     "-i", o.lavfi.empty() ? "sine=f=" + std::to_string(o.toneHz) + ":r=" + std::to_string(o.sampleRate) : o.lavfi,
                                     "-ac", std::to_string(o.channels), "-c:a", codec, "-b:a",
                                     std::to_string(o.bitrateKbps) + "k", "-f", format, "-method", "PUT",
                                     "-chunked_post", "0", "-headers", headers,
                                     "http://source:" + SourcePassword() + "@127.0.0.1:" +
                                         std::to_string(port_) + Mount};
    return runSource(Mount, argv);
}

// An Ogg source paced by its pages' granule positions (48 kHz): each page is sent when its
// audio is due, a second ahead, and each stream of a chain follows on from the one before.
// Arguments: port, mount, password, file, then the header lines to send.
const char *const PacedOggSource = R"(
import base64, socket, struct, sys, time
port, mount, password, path = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
auth = base64.b64encode(("source:" + password).encode()).decode()
s = socket.create_connection(("127.0.0.1", port))
head = "PUT " + mount + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + auth + "\r\n"
s.sendall((head + "".join(h + "\r\n" for h in sys.argv[5:]) + "\r\n").encode())
answer = s.recv(4096)
if b" 200" not in answer.split(b"\r\n")[0]:
    sys.exit("refused: " + answer.decode(errors="replace"))
data = open(path, "rb").read()
start, base, last, at = time.monotonic(), 0.0, 0, 0
while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
    flags, granule = data[at + 5], struct.unpack_from("<q", data, at + 6)[0]
    count = data[at + 26]
    size = 27 + count + sum(data[at + 27:at + 27 + count])
    if flags & 2:
        base, last = base + last / 48000.0, 0
    if granule > 0:
        last = granule
    delay = start + base + last / 48000.0 - 1.0 - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    s.sendall(data[at:at + size])
    at += size
time.sleep(2)
)";

bool IcecastServer::startFileSource(const std::string &Mount, const std::string &File, const SourceOptions &Options)
{
    std::vector<std::string> argv = {"python3", "-c", PacedOggSource, std::to_string(port_), Mount, SourcePassword(),
                                     File};
    const std::string headers = sourceHeaders(Options.contentType.empty() ? "application/ogg" : Options.contentType, Options);
    for (std::size_t at = 0; at < headers.size();) {
        const std::size_t end = headers.find("\r\n", at);
        argv.push_back(headers.substr(at, end - at));
        at = end + 2;
    }
    return runSource(Mount, argv);
}

bool IcecastServer::runSource(const std::string &Mount, const std::vector<std::string> &argv)
{
    // Ready when the server lists the mount. A source that gives up early (the server was
    // still settling) is started again.
    const std::string log = (dir_ / ("source" + std::to_string(sources_.size()) + ".log")).string();
    sources_.push_back({Mount, std::make_unique<ChildProcess>(argv, log)});
    ChildProcess &process = *sources_.back().process;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        std::string body;
        if (httpGet(port_, "/admin/listmounts", "admin", AdminPassword(), &body) == 200 &&
            body.find("mount=\"" + Mount + "\"") != std::string::npos)
            return true;
        if (!process.running())
            process = ChildProcess(argv, log);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void IcecastServer::killSource(const std::string &Mount)
{
    for (auto &s : sources_)
        if (s.mount == Mount && s.process)
            s.process->kill();
}

bool IcecastServer::setTitle(const std::string &Mount, const std::string &Title)
{
    return httpGet(port_, "/admin/metadata?mount=" + urlEncode(Mount) + "&mode=updinfo&song=" + urlEncode(Title),
                   "admin", AdminPassword()) == 200;
}

} // namespace testsupport
