/*
 * Carries the bytes of a mail session over the TcpConnection it owns, either as they are or
 * through an OpenSSL session. A custom BIO routes OpenSSL's reads and writes to the connection's
 * non-blocking trySend and tryReceive, and turns a would-block into a retry flag. startTls loops
 * on SSL_connect, letting waitForTls wait on the socket until the deadline, and then judges the
 * peer with verifyPeer. Once ssl_ is set, write and read go through it; before that they use the
 * connection directly. A failed read or write leaves its reason in lastError_, which waitForTls
 * fills on the TLS path.
 */
#include "mail/MailTransport.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>

namespace tdm::mail {

namespace {

// Only the oldest queued error is reported. The whole queue is then cleared, so stale entries
// cannot be attached to a later, unrelated failure.
std::string openSslError(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

bool isAddress(const std::string& name) {
  // The buffer is sized for an IPv6 address, which is larger than an IPv4 one, so it serves both
  // parse attempts.
  unsigned char buffer[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr parseCertificate(const std::string& pem) {
  // Only the first certificate in the PEM text is read. The memory BIO is freed whether or not
  // parsing succeeds, and the result is null when nothing could be read.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  X509Ptr certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return certificate;
}

// OpenSSL reaches the socket through the connection object, whose sends never raise SIGPIPE
// (a server that hangs up mid-message must not end the daemon).
int bioWrite(BIO* bio, const char* bytes, int size) {
  // The data pointer is attached in startTls before the first handshake call, so every read and
  // write finds the connection.
  auto* connection = static_cast<TcpConnection*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  long n = connection->trySend(bytes, static_cast<size_t>(size));
  // A would-block is turned into a retry flag, so OpenSSL reports WANT_WRITE instead of a hard
  // failure and waitForTls waits for the socket. Any other negative result leaves the flags clear.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int bioRead(BIO* bio, char* buffer, int size) {
  auto* connection = static_cast<TcpConnection*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  long n = connection->tryReceive(buffer, static_cast<size_t>(size));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

long bioControl(BIO*, int command, long, void*) {
  // Nothing is buffered here, so a flush has nothing to do and reports success. Every other
  // control command answers 0.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio) {
  // The BIO is marked initialised at once; its connection is attached later with BIO_set_data.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* connectionMethod() {
  // The method table is built once per process and never freed. The function-local static makes
  // that first construction happen only once, even across threads.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tidemark-tcp");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioControl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

}  // namespace

bool MailTransport::isReadableCertificate(const std::string& pem) {
  // A failed parse leaves OpenSSL errors queued; they are dropped here so that they do not show up
  // in a later, unrelated error message.
  bool readable = parseCertificate(pem) != nullptr;
  ERR_clear_error();
  return readable;
}

MailTransport::MailTransport(std::unique_ptr<TcpConnection> connection)
    : connection_(std::move(connection)) {}

MailTransport::~MailTransport() {
  // The SSL object is freed before the context it was made from. SSL_free also frees the BIO that
  // SSL_set_bio handed to it.
  if (ssl_ != nullptr) {
    // A polite close where the peer still listens; its answer is not awaited.
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (context_ != nullptr) SSL_CTX_free(context_);
}

MailTransport::TlsFailure MailTransport::startTls(const std::string& serverName,
                                                  const std::string& trustedCertificate,
                                                  Deadline deadline, std::string* error) {
  ERR_clear_error();
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr) {
    *error = openSslError("cannot set up TLS");
    return TlsFailure::Handshake;
  }
  // Servers that offer only protocol versions older than TLS 1.2 fail the handshake.
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  if (trustedCertificate.empty()) {
    if (SSL_CTX_set_default_verify_paths(context_) != 1) {
      *error = openSslError("cannot read the system's trusted certificates");
      return TlsFailure::Handshake;
    }
  } else {
    X509Ptr trusted = parseCertificate(trustedCertificate);
    if (!trusted) {
      *error = openSslError("the trusted certificate cannot be read");
      // An unreadable trust certificate is reported as Untrusted rather than Handshake, so it
      // appears to the caller as a trust problem.
      return TlsFailure::Untrusted;
    }
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr || X509_STORE_add_cert(store, trusted.get()) != 1) {
      // The store is freed here only because it never reached the context. Once
      // SSL_CTX_set_cert_store has taken it, SSL_CTX_free releases it.
      if (store != nullptr) X509_STORE_free(store);
      *error = openSslError("cannot set up the trusted certificate");
      return TlsFailure::Handshake;
    }
    SSL_CTX_set_cert_store(context_, store);
    // The given certificate may be the server's own rather than a root: it is an anchor
    // wherever it appears in the chain.
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context_), X509_V_FLAG_PARTIAL_CHAIN);
  }
  // The verification runs during the handshake; its verdict is read afterwards (verifyPeer),
  // before a single byte of the conversation goes out.
  SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);

  ssl_ = SSL_new(context_);
  BIO* bio = ssl_ == nullptr ? nullptr : BIO_new(connectionMethod());
  if (bio == nullptr) {
    *error = openSslError("cannot set up TLS");
    return TlsFailure::Handshake;
  }
  BIO_set_data(bio, connection_.get());
  // The same BIO serves both directions, and the SSL object owns it from here on.
  SSL_set_bio(ssl_, bio, bio);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  // For an address, only the certificate's IP entries are checked and no SNI name is sent. For a
  // host name, SNI is sent and the name is checked without accepting partial wildcards such as
  // "m*.host".
  if (isAddress(serverName)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, serverName.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl_, serverName.c_str());
  }
  for (;;) {
    // Over the non-blocking connection SSL_connect returns early with WANT_READ or WANT_WRITE.
    // waitForTls waits for the socket and the loop retries, until success, a hard failure or the
    // deadline.
    int result = SSL_connect(ssl_);
    if (result == 1) break;
    Status status;
    if (!waitForTls(result, deadline, &status)) {
      *error = status == Status::TimedOut ? "the TLS handshake did not finish in time"
                                          : "TLS handshake failed: " + lastError_;
      // The context is kept for the destructor; only the session goes, so isSecure() reports
      // false.
      SSL_free(ssl_);
      ssl_ = nullptr;
      return TlsFailure::Handshake;
    }
  }
  if (!verifyPeer(trustedCertificate, error)) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return TlsFailure::Untrusted;
  }
  return TlsFailure::None;
}

bool MailTransport::verifyPeer(const std::string& trustedCertificate, std::string* error) {
  // The verdict was computed during the handshake even with SSL_VERIFY_NONE. A name mismatch shows
  // up in it too, because startTls set the expected host or IP. Example: a self-signed server
  // reached by address whose certificate is the one given passes the chain check (partial chain)
  // but fails the IP check. X509_cmp then finds the two identical and accepts it.
  X509Ptr peer(SSL_get1_peer_certificate(ssl_));
  if (!peer) {
    *error = "the server presented no certificate";
    return false;
  }
  long verdict = SSL_get_verify_result(ssl_);
  if (verdict == X509_V_OK) return true;
  if (!trustedCertificate.empty()) {
    // The server holds the key of exactly the certificate the user chose to trust.
    X509Ptr trusted = parseCertificate(trustedCertificate);
    if (trusted && X509_cmp(peer.get(), trusted.get()) == 0) return true;
  }
  *error = std::string("the server's certificate is not trusted: ") +
           X509_verify_cert_error_string(verdict);
  return false;
}

bool MailTransport::waitForTls(int result, Deadline deadline, Status* status) {
  // SSL_get_error has to be asked right after the call that returned result, before any other
  // OpenSSL call changes the error state.
  int reason = SSL_get_error(ssl_, result);
  if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
    bool ready = reason == SSL_ERROR_WANT_READ ? connection_->waitReadable(deadline)
                                               : connection_->waitWritable(deadline);
    if (ready) return true;
    *status = Status::TimedOut;
    lastError_ = "no answer in time";
    return false;
  }
  if (reason == SSL_ERROR_ZERO_RETURN) {
    *status = Status::Closed;
    lastError_ = "the server closed the connection";
  } else if (reason == SSL_ERROR_SYSCALL) {
    // errno is saved first because the calls that follow can overwrite it.
    int saved = errno;
    // An empty error queue with errno 0, EPIPE or ECONNRESET means the peer simply went away,
    // which is reported as Closed rather than Failed.
    bool closed = ERR_peek_error() == 0 && (saved == 0 || saved == EPIPE || saved == ECONNRESET);
    *status = closed ? Status::Closed : Status::Failed;
    lastError_ = closed ? "the server closed the connection" : openSslError(strerror(saved));
  } else {
    *status = Status::Failed;
    lastError_ = openSslError("TLS error");
    // OpenSSL reports a peer that hangs up without closing TLS as a protocol error.
    if (lastError_.find("unexpected eof") != std::string::npos) *status = Status::Closed;
  }
  ERR_clear_error();
  return false;
}

MailTransport::Status MailTransport::write(std::string_view bytes, Deadline deadline) {
  if (ssl_ == nullptr) {
    // Without TLS, the connection's writeAll does the retrying and the waiting itself.
    Status status = connection_->writeAll(bytes, deadline);
    if (status != Status::Ok) {
      lastError_ =
          status == Status::TimedOut ? "no progress in time" : strerror(connection_->lastError());
    }
    return status;
  }
  while (!bytes.empty()) {
    size_t written = 0;
    // A successful call may have taken only part of the bytes; the loop drops what was written and
    // sends the rest before returning Ok.
    int result = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
    if (result == 1) {
      bytes.remove_prefix(written);
      continue;
    }
    Status status = Status::Failed;
    if (!waitForTls(result, deadline, &status)) return status;
  }
  return Status::Ok;
}

MailTransport::Status MailTransport::read(char* buffer, size_t size, size_t* count,
                                          Deadline deadline) {
  *count = 0;
  if (ssl_ == nullptr) {
    // The connection's status is mapped to a reason text here, so lastError() reads the same
    // whether or not TLS is on.
    Status status = connection_->readSome(buffer, size, count, deadline);
    if (status == Status::TimedOut) lastError_ = "no answer in time";
    if (status == Status::Closed) lastError_ = "the server closed the connection";
    if (status == Status::Failed) lastError_ = strerror(connection_->lastError());
    return status;
  }
  for (;;) {
    // The call returns after the first chunk of decrypted data with *count set, rather than
    // filling the whole buffer.
    int result = SSL_read_ex(ssl_, buffer, size, count);
    if (result == 1) return Status::Ok;
    Status status = Status::Failed;
    if (!waitForTls(result, deadline, &status)) return status;
  }
}

}  // namespace tdm::mail
