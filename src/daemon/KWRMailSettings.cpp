/*
 * Validates and stores a user's mail-report settings, and turns them back into sender settings or
 * into a client view without secrets. applyChange checks each key of a client's change, and for
 * "mailSettings" hands every inner key to applySetting, which checks its type and range and writes
 * it into a working copy. Login and password are stored as NVCrossCompatibleUnicodeString data by
 * encoded and read back by decoded; decodedSettings and withoutSecrets both go through decoded, so
 * a value that does not decode is dropped, not passed on.
 */
#include "daemon/KWRMailSettings.h"

#include <algorithm>

#include "mail/MailTransport.h"
#include "mail/NVMailSender.h"
#include "support/NVCrossCompatibleUnicodeString.h"

using tdm::Dictionary;
using tdm::Value;

namespace {

// Rejects control bytes below 0x20 and DEL; bytes from 0x80 up pass, so UTF-8 host names are kept.
bool isPrintable(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool isAddress(const std::string& text) {
  // Up to 254 bytes of visible ASCII with no space and none of the listed separators: "a b@c" and
  // "<a@c>" both fail.
  return !text.empty() && text.size() <= 254 && std::all_of(text.begin(), text.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F &&
           std::string_view("<>()[],;:\\\"").find(c) == std::string_view::npos;
  });
}

Value encoded(const std::string& text) {
  return Value(tdm::Data{
      NVCrossCompatibleUnicodeString::crossCompatibleUnicodeStringWithString(text).data()});
}

std::optional<std::string> decoded(const Value& stored) {
  // A plain string is accepted as already decoded; any type other than string or data gives
  // nullopt.
  if (stored.isString()) return stored.asString();
  if (!stored.isData()) return std::nullopt;
  return NVCrossCompatibleUnicodeString::crossCompatibleUnicodeStringWithData(stored.asData())
      .decodeString();
}

// Checks one setting and applies it to the stored settings; false with the reason.
bool applySetting(Dictionary* stored, const std::string& key, const Value& value,
                  std::string* error) {
  auto bad = [&](const std::string& why) {
    *error = "mail setting \"" + key + "\": " + why;
    return false;
  };
  // Rejects a non-string, a text longer than limit, or one holding a NUL byte.
  auto text = [&](size_t limit) -> std::optional<std::string> {
    if (!value.isString()) return std::nullopt;
    const std::string& s = value.asString();
    if (s.size() > limit || s.find('\0') != std::string::npos) return std::nullopt;
    return s;
  };
  if (key == NVMAILSENDER_HOSTNAME) {
    auto host = text(255);
    if (!host || !isPrintable(*host)) return bad("not a host name");
    // An empty text removes the key, so the sender falls back to its own default instead of an
    // empty host.
    if (host->empty()) {
      stored->remove(key);
    } else {
      stored->set(key, *host);
    }
  } else if (key == NVMAILSENDER_PORTNUMBER) {
    if (!value.isInteger() || value.asInt() < 1 || value.asInt() > 65535) {
      return bad("not a port number");
    }
    stored->set(key, value.asInt());
  } else if (key == NVMAILSENDER_SENDER) {
    auto sender = text(254);
    // An empty sender is allowed and removes the key; anything else must pass isAddress.
    if (!sender || (!sender->empty() && !isAddress(*sender))) return bad("not a mail address");
    if (sender->empty()) {
      stored->remove(key);
    } else {
      stored->set(key, *sender);
    }
  } else if (key == NVMAILSENDER_RECIPIENTS) {
    // The count is checked before any entry, and every recipient must pass, so one bad address
    // rejects the whole list.
    if (!value.isArray() || value.size() > KWRMailSettings::kMaxRecipients) {
      return bad("not a list of at most " + std::to_string(KWRMailSettings::kMaxRecipients) +
                 " addresses");
    }
    for (const Value& recipient : value.asArray()) {
      if (!recipient.isString() || !isAddress(recipient.asString())) {
        return bad("\"" + recipient.asString() + "\" is not a mail address");
      }
    }
    stored->set(key, value);
  } else if (key == NVMAILSENDER_AUTHORIZATION_TYPE) {
    // Only these six integer values are accepted as a login method.
    const int64_t types[] = {-2, -1, 0, 1, 2, 4};
    if (!value.isInteger() ||
        std::find(std::begin(types), std::end(types), value.asInt()) == std::end(types)) {
      return bad("not a login method");
    }
    stored->set(key, value.asInt());
  } else if (key == NVMAILSENDER_IS_SECURE || key == NVMAILSENDER_SECURE_STARTTLS) {
    if (!value.isBool()) return bad("not a yes or no");
    stored->set(key, value.asBool());
  } else if (key == NVMAILSENDER_LOGIN || key == NVMAILSENDER_PASSWORD) {
    auto secret = text(KWRMailSettings::kMaxTextLength);
    if (!secret) return bad("not a text of at most 1024 bytes");
    if (secret->empty()) {
      stored->remove(key);
    } else {
      // Stored encoded, never as plain text; decoded reverses it when settings are read.
      stored->set(key, encoded(*secret));
    }
  } else if (key == NVMAILSENDER_TRUSTED_CERTIFICATE) {
    auto pem = text(KWRMailSettings::kMaxCertificateLength);
    if (!pem) return bad("not a certificate");
    if (pem->empty()) {
      stored->remove(key);
    } else if (!tdm::mail::MailTransport::isReadableCertificate(*pem)) {
      return bad("not a PEM certificate");
    } else {
      stored->set(key, *pem);
    }
  } else if (key == NVMAILSENDER_TIMEOUT) {
    // Written as !(x >= 0.1) so NaN fails too; booleans are excluded even if isNumber accepts
    // them.
    if (!value.isNumber() || value.isBool() || !(value.asDouble() >= 0.1) ||
        value.asDouble() > 600) {
      return bad("not a number of seconds from 0.1 to 600");
    }
    stored->set(key, value.asDouble());
  } else if (key == KWRMailSettings::kRemoveLoginKey) {
    if (!value.isBool()) return bad("not a yes or no");
    // False does nothing; true removes both login and password whatever else the change sets.
    if (value.asBool()) {
      stored->remove(NVMAILSENDER_LOGIN);
      stored->remove(NVMAILSENDER_PASSWORD);
    }
  } else {
    return bad("unknown setting");
  }
  return true;
}

}  // namespace

Dictionary KWRMailSettings::decodedSettings(const Dictionary& stored) {
  Dictionary settings = stored;
  for (const char* key : {NVMAILSENDER_LOGIN, NVMAILSENDER_PASSWORD}) {
    if (!settings.has(key)) continue;
    if (auto text = decoded(settings.get(key))) {
      settings.set(key, *text);
    } else {
      settings.remove(key);
    }
  }
  return settings;
}

bool KWRMailSettings::applyChange(Dictionary* record, const Dictionary& change,
                                  std::string* error) {
  // Works on a copy and assigns it only at the end, so a bad key anywhere leaves the record
  // exactly as it was, even though applySetting has already written earlier keys into the copy.
  Dictionary updated = *record;
  for (const auto& [key, value] : change) {
    if (key == kReportEnabledKey || key == kOnlyOnFailureKey) {
      if (!value.isBool()) {
        *error = key + ": not a yes or no";
        return false;
      }
      updated.set(key, value.asBool());
    } else if (key == kMailSettingsKey) {
      if (!value.isDictionary()) {
        *error = "mailSettings: not a dictionary";
        return false;
      }
      // Changes merge into the stored sender settings, so keys not named in the change keep their
      // values.
      Dictionary stored = updated.get(kMailSettingsKey).asDictionary();
      for (const auto& [name, setting] : value.asDictionary()) {
        if (!applySetting(&stored, name, setting, error)) return false;
      }
      updated.set(kMailSettingsKey, stored);
    } else {
      *error = "unknown key \"" + key + "\"";
      return false;
    }
  }
  *record = std::move(updated);
  return true;
}

Dictionary KWRMailSettings::withoutSecrets(const Dictionary& record) {
  Dictionary settings = record.get(kMailSettingsKey).asDictionary();
  // Counts a password as set only when it decodes, matching what decodedSettings would hand the
  // sender.
  bool hasPassword = decoded(settings.get(NVMAILSENDER_PASSWORD)).has_value();
  settings.remove(NVMAILSENDER_PASSWORD);
  if (settings.has(NVMAILSENDER_LOGIN)) {
    if (auto login = decoded(settings.get(NVMAILSENDER_LOGIN))) {
      settings.set(NVMAILSENDER_LOGIN, *login);
    } else {
      settings.remove(NVMAILSENDER_LOGIN);
    }
  }
  settings.set(kHasPasswordKey, hasPassword);
  return Dictionary{{kMailSettingsKey, settings},
                    {kReportEnabledKey, record.get(kReportEnabledKey).asBool()},
                    {kOnlyOnFailureKey, record.get(kOnlyOnFailureKey).asBool()}};
}
