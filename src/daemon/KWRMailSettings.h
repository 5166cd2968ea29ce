// A user's mail-report settings as the preferences keep them (the user's record):
//   "mailReportEnabled"         BOOL: mail a report after runs
//   "mailReportOnlyOnFailure"   BOOL: only after runs that failed or left items in error
//   "mailSettings"              the mail sender's settings (NVMailSender.h); "Login" and
//                               "Password" stored as NVCrossCompatibleUnicodeString bytes
//
// The login and password never leave the daemon: settings handed to clients carry the login's
// name and whether a password is set, never the password (withoutSecrets).
#ifndef TIDEMARK_DAEMON_KWRMAILSETTINGS_H_
#define TIDEMARK_DAEMON_KWRMAILSETTINGS_H_

#include <string>

#include "support/Value.h"

class KWRMailSettings {
 public:
  static constexpr const char* kMailSettingsKey = "mailSettings";
  static constexpr const char* kReportEnabledKey = "mailReportEnabled";
  static constexpr const char* kOnlyOnFailureKey = "mailReportOnlyOnFailure";
  // In a change (message 4150): removes the stored login and password.
  static constexpr const char* kRemoveLoginKey = "Remove Login";
  // In what withoutSecrets hands out: whether a password is stored.
  static constexpr const char* kHasPasswordKey = "Has Password";

  static constexpr size_t kMaxRecipients = 50;
  static constexpr size_t kMaxTextLength = 1024;
  static constexpr size_t kMaxCertificateLength = 64 * 1024;

  // The sender's settings from a stored "mailSettings": login and password decoded (a key
  // whose stored bytes do not decode is left out).
  static tdm::Dictionary decodedSettings(const tdm::Dictionary& stored);

  // Applies a change sent by a client to a user's record: "mailSettings" (keys to set; an
  // empty text removes the key; "Login" and "Password" as plain text, stored encoded;
  // kRemoveLoginKey), kReportEnabledKey, kOnlyOnFailureKey. Nothing changes, and false comes
  // back with the reason, when anything in it is not a valid setting.
  static bool applyChange(tdm::Dictionary* record, const tdm::Dictionary& change,
                          std::string* error);

  // The record's mail settings for a client: the three keys above, with the login as text,
  // the password left out and kHasPasswordKey in its place.
  static tdm::Dictionary withoutSecrets(const tdm::Dictionary& record);
};

#endif  // TIDEMARK_DAEMON_KWRMAILSETTINGS_H_
