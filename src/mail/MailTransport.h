// The byte stream to a mail server: a TCP connection, upgraded to TLS at once or later
// (STARTTLS). Every call has a deadline.
//
// The server's certificate is verified, and so is the name it was reached by: against the
// system's trust store, or, when one certificate is given, against that certificate alone.
// A server that presents exactly the given certificate is trusted whatever name it was reached
// by (a home server with a self-signed certificate, reached by its address); there is no way
// to accept any certificate.
//
// One object is used by one thread.
#ifndef TIDEMARK_MAIL_MAILTRANSPORT_H_
#define TIDEMARK_MAIL_MAILTRANSPORT_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/TcpConnection.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tdm::mail {

class MailTransport {
 public:
  using Deadline = TcpConnection::Deadline;
  using Status = TcpConnection::IoStatus;

  enum class TlsFailure {
    None,
    Handshake,  // no TLS session could be set up (or the deadline passed)
    Untrusted,  // the certificate or the name did not verify
  };

  // True when pem holds a certificate that startTls can trust.
  static bool isReadableCertificate(const std::string& pem);

  explicit MailTransport(std::unique_ptr<TcpConnection> connection);
  ~MailTransport();
  MailTransport(const MailTransport&) = delete;
  MailTransport& operator=(const MailTransport&) = delete;

  // Sets up TLS over the connection, for serverName (a host name or an address).
  // trustedCertificate is a PEM certificate to trust instead of the system's store, or empty.
  TlsFailure startTls(const std::string& serverName, const std::string& trustedCertificate,
                      Deadline deadline, std::string* error);
  bool isSecure() const { return ssl_ != nullptr; }

  Status write(std::string_view bytes, Deadline deadline);
  Status read(char* buffer, size_t size, size_t* count, Deadline deadline);
  // A reason for the last failed read or write.
  const std::string& lastError() const { return lastError_; }

 private:
  // Waits for what OpenSSL asked for after a call that returned result; false when the call
  // failed for good (the reason in lastError_) or the deadline passed.
  bool waitForTls(int result, Deadline deadline, Status* status);
  bool verifyPeer(const std::string& trustedCertificate, std::string* error);

  std::unique_ptr<TcpConnection> connection_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string lastError_;
};

}  // namespace tdm::mail

#endif  // TIDEMARK_MAIL_MAILTRANSPORT_H_
