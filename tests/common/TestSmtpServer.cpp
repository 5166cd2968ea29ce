/*
 * Runs a Python SMTP test script as a TestProcess inside a scratch folder. Before that, the
 * openssl command makes a throwaway CA, a server certificate signed by it and a separate
 * self-signed certificate. start checks for python3 with aiosmtpd, makes the certificates, starts
 * the script, then waits for its line starting "PORTS " and records each name=port pair. messages
 * reads back the property-list files in the messages folder given to the script, ordered by the
 * number after the last dash in each name; clearMessages deletes them. The process and the folder
 * live as long as the TestSmtpServer.
 */
#include "common/TestSmtpServer.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "support/FileUtil.h"
#include "support/PropertyList.h"

namespace tdm::test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Binds a loopback socket to port 0 so the kernel picks a free port, reads it back with
// getsockname, then closes the socket so nothing listens there; the result is 0 if bind or
// getsockname fails.
int unusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// A key and certificate pair made with the openssl tool; false when it failed.
bool makeCertificates(const ScratchFolder& folder) {
  // Options shared by every openssl req call: a fresh P-256 key, written unencrypted (-nodes).
  const std::string ec[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"openssl", "req"};
    all.insert(all.end(), std::begin(ec), std::end(ec));
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(all) == 0;
  };
  writeFileAtomically(folder / "server.ext",
                      "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                      "extendedKeyUsage=serverAuth\n");
  // The && chain stops at the first failure and keeps the order: the CA must exist before it signs
  // the request, and the request must exist before it is signed. The last step is separate: a
  // self-signed certificate for nas.home, not issued by the CA.
  return with({"-x509", "-days", "2", "-subj", "/CN=Tidemark Test CA", "-keyout", folder / "ca.key",
               "-out", folder / "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
               "keyUsage=critical,keyCertSign,cRLSign"}) &&
         with({"-subj", "/CN=localhost", "-keyout", folder / "server.key", "-out",
               folder / "server.csr"}) &&
         runProgram({"openssl", "x509", "-req", "-in", folder / "server.csr", "-CA",
                     folder / "ca.pem", "-CAkey", folder / "ca.key", "-CAcreateserial", "-days",
                     "2", "-extfile", folder / "server.ext", "-out", folder / "server.pem"}) == 0 &&
         with({"-x509", "-days", "2", "-subj", "/CN=nas.home", "-addext",
               "subjectAltName=DNS:nas.home", "-keyout", folder / "self.key", "-out",
               folder / "self.pem"});
}

}  // namespace

std::unique_ptr<TestSmtpServer> TestSmtpServer::start(std::string* reason) {
  // reason must be non-null, because every failure path writes to it.
  if (access(kPython, X_OK) != 0 || runProgram({kPython, "-c", "import aiosmtpd"}) != 0) {
    *reason = "needs /usr/bin/python3 with aiosmtpd";
    return nullptr;
  }
  std::unique_ptr<TestSmtpServer> server(new TestSmtpServer());
  const ScratchFolder& folder = server->folder_;
  if (!makeCertificates(folder)) {
    *reason = "the openssl tool could not make the test certificates";
    return nullptr;
  }
  readFile(folder / "ca.pem", &server->caCertificate_);
  readFile(folder / "self.pem", &server->selfCertificate_);
  makeDirectories(folder / "messages");
  std::string script = std::string(TIDEMARK_SOURCE_DIR) + "/tests/mail/smtp_test_server.py";
  // The script gets the messages folder, the server certificate and key, the self-signed
  // certificate and key, and "user:password" as arguments.
  server->process_ = TestProcess::start(
      {kPython, script, folder / "messages", folder / "server.pem", folder / "server.key",
       folder / "self.pem", folder / "self.key", std::string(kUser) + ":" + kPassword});
  // start may return null. waitForLine waits up to its default 20 seconds. Returning null
  // afterwards destroys the server, and with it the process, which is killed.
  auto line = server->process_ ? server->process_->waitForLine("PORTS ") : std::nullopt;
  if (!line) {
    *reason = "the test SMTP server did not start";
    return nullptr;
  }
  // substr(6) skips "PORTS ". For "PORTS plain=2525 tls=2526", ports_ gets plain→2525 and
  // tls→2526. Words without '=' are skipped, and stoi throws on a value that is not a number.
  std::istringstream words(line->substr(6));
  std::string word;
  while (words >> word) {
    size_t equals = word.find('=');
    if (equals != std::string::npos) {
      server->ports_[word.substr(0, equals)] = std::stoi(word.substr(equals + 1));
    }
  }
  // This is picked while the listeners are bound, so the kernel cannot hand out one of their
  // ports.
  server->closedPort_ = unusedPort();
  return server;
}

TestSmtpServer::~TestSmtpServer() = default;

int TestSmtpServer::port(const std::string& listener) const {
  // An unknown listener name gives 0.
  auto it = ports_.find(listener);
  return it == ports_.end() ? 0 : it->second;
}

std::vector<Dictionary> TestSmtpServer::messages() const {
  std::vector<std::pair<int, std::string>> files;
  DIR* dir = opendir((folder_ / "messages").c_str());
  if (dir == nullptr) return {};
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    size_t dash = name.rfind('-');
    // A name is kept only if it has at least one character before ".plist" and contains a dash.
    // The number after the last dash is the sort key; for example, "msg-12.plist" gives 12, and
    // atoi gives 0 when no digit follows.
    if (name.size() < 7 || name.substr(name.size() - 6) != ".plist" || dash == std::string::npos) {
      continue;
    }
    files.emplace_back(std::atoi(name.c_str() + dash + 1), name);
  }
  closedir(dir);
  // Pairs sort by number first, so msg-10 follows msg-9, where plain name order would put it
  // before.
  std::sort(files.begin(), files.end());
  std::vector<Dictionary> messages;
  for (const auto& [number, name] : files) {
    auto value = plist::readFile(folder_ / ("messages/" + name));
    // Files that fail to parse or are not dictionaries are skipped.
    if (value && value->isDictionary()) messages.push_back(value->asDictionary());
  }
  return messages;
}

void TestSmtpServer::clearMessages() {
  // Only the .plist files are deleted, so the folder stays for the script to keep writing into.
  runProgram({"find", folder_ / "messages", "-name", "*.plist", "-delete"});
}

}  // namespace tdm::test
