/*
 * Stores and checks administrator approvals that let a script document run as root without a
 * confirmation each time, and serves the messages that set, clear and query them along with the
 * daemon's on/off switch. Each request naming a document rereads the file through
 * readLaunchDocument, so approvals and checks concern what is on disk, never an object a client
 * sent. An approval is the document's approvalForm stored under its absolute file URL; a check
 * compares the current approvalForm with it key by key. Changes need currentPeerIsAuthorized,
 * which asks the polkit authority unless the sender is already privileged, and then go to the
 * property-list database.
 */
#include "daemon/KWRDaemonSecurityManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include "daemon/KWRDaemonMessagePortManager.h"
#include "daemon/KWRDaemonPreferencesManager.h"
#include "daemon/KWRDaemonScriptEngine.h"
#include "platform/DistributedNotificationCenter.h"
#include "support/DistributedNotificationNames.h"
#include "support/FileUtil.h"
#include "support/KWRDaemonMessages.h"
#include "support/Log.h"
#include "support/Paths.h"
#include "support/PropertyList.h"

using tdm::Dictionary;
using tdm::Value;

namespace {

// May be null before the port manager exists; callers fall back to refusing.
KWRDaemonMessagePortManager* port() {
  return KWRDaemonManager::existingInstance<KWRDaemonMessagePortManager>();
}

// The document at a URL given in a request, read as a launch reads it.
std::shared_ptr<KWRScript> documentAt(const Value& urlValue) {
  // Anything but a file URL string yields null, which every caller treats as no document, so the
  // request changes nothing.
  if (!urlValue.isString()) return nullptr;
  auto url = tdm::Url::fromString(urlValue.asString());
  if (!url || !url->isFileURL()) return nullptr;
  std::string reason;
  auto document = KWRDaemonScriptEngine::readLaunchDocument(*url, &reason);
  if (!document) {
    tdm::log::log("Cannot read {}: {}", url->path(), reason);
    return nullptr;
  }
  return document->script;
}

}  // namespace

void KWRDaemonSecurityManager::sendSettingsChangedNotification() {
  tdm::DistributedNotificationCenter::post(KWRRefreshSecuritySettingsNotificationName, {}, {},
                                           tdm::DistributedNotification::kDeliverImmediately |
                                               tdm::DistributedNotification::kPostToAllUsers);
}

Dictionary KWRDaemonSecurityManager::approvalForm(const KWRScript& script) {
  // Removing these keys means the three daemon-maintained fields never make an approved document
  // differ from its stored approval, while any other edit by the owner, such as a new source
  // folder, does.
  Dictionary form = script.document();
  // Who owns the file is read with it; the schedule's dates and the latest log change after
  // every run, by the daemon's own hand, and decide nothing about what runs.
  form.remove("uid");
  form.remove("lastExecutionURL");
  form.remove("schedulingOptions");
  return form;
}

bool KWRDaemonSecurityManager::initManager() {
  if (!KWRDaemonManager::initManager()) return false;
  authority_ = std::make_unique<tdm::PolkitAuthority>();
  loadDatabase();
  registerHandlers();
  return true;
}

void KWRDaemonSecurityManager::registerHandlers() {
  auto* p = KWRDaemonManager::sharedInstance<KWRDaemonMessagePortManager>();
  auto* preferences = KWRDaemonManager::sharedInstance<KWRDaemonPreferencesManager>();
  if (p == nullptr || preferences == nullptr) return;
  // The answer is true only for an approved, unchanged document; an unreadable one gets an empty
  // value, just as a refusal does.
  p->setObserver(KWRDaemonMessageCanRunAsRootWithoutPassword, [this](const Value& argument) {
    auto script = documentAt(argument);
    if (script && canRunAsRootWithoutPassword(*script)) return Value(true);
    return Value();
  });
  p->setObserver(KWRDaemonMessageSetRunAsRootWithoutPassword, [this](const Value& argument) {
    setRunAsRootWithoutPassword(argument);
    return Value();
  });
  p->setObserver(KWRDaemonMessageSetNotRunAsRootWithoutPassword, [this](const Value& argument) {
    setNotRunAsRootWithoutPassword(argument);
    return Value();
  });
  p->setObserver(KWRDaemonMessageIsKeepwellEnabled,
                 [preferences](const Value&) { return Value(preferences->keepwellEnabled()); });
  p->setObserver(KWRDaemonMessageSetKeepwellEnabledWithInfos,
                 [this, preferences](const Value& argument) {
                   const Value& enable = argument["enable"];
                   // An integer is taken as a yes or no too; any other type, or a sender without
                   // the right, leaves the preference unchanged.
                   if ((enable.isBool() || enable.isInteger()) && currentPeerIsAuthorized()) {
                     preferences->setKeepwellEnabled(enable.asBool());
                   }
                   // Posted whether or not the change happened, so interfaces reread the real
                   // state.
                   sendSettingsChangedNotification();
                   return Value();
                 });
}

bool KWRDaemonSecurityManager::currentPeerIsAuthorized() {
  auto* p = port();
  if (p == nullptr) return false;
  // A privileged peer skips the polkit query; otherwise the sender's pid and uid are checked
  // against kRootScriptRight and a refusal is logged with the authority's detail.
  if (p->currentPeerIsPrivileged()) return true;
  const tdm::PeerCredentials& peer = p->currentPeer();
  std::string detail;
  tdm::PolkitAuthority::Answer answer =
      authority_->checkAuthorization(peer.pid, peer.uid, kRootScriptRight, &detail);
  if (answer == tdm::PolkitAuthority::Answer::kAuthorized) return true;
  tdm::log::log("uid {} (pid {}) does not hold {}: {}", static_cast<long>(peer.uid),
                static_cast<long>(peer.pid), kRootScriptRight, detail);
  return false;
}

bool KWRDaemonSecurityManager::canRunAsRootWithoutPassword(const KWRScript& script) {
  // Loads lazily in case the check runs before initManager has filled the database.
  if (!database_) loadDatabase();
  std::string url = script.scriptFileURL().absoluteString();
  const Value& approved = database_->get(url);
  // Equality of the whole dictionary: a missing entry, a non-dictionary entry or a single
  // differing key all mean asking again with error 20002.
  return approved.isDictionary() && approved.asDictionary() == approvalForm(script);
}

void KWRDaemonSecurityManager::setRunAsRootWithoutPassword(const Value& request) {
  if (!database_) loadDatabase();
  auto script = documentAt(request["ScriptURL"]);
  // The document is read before authorization is checked; a failed read and a refusal both end in
  // the notification and save below without any change.
  if (script && currentPeerIsAuthorized()) {
    database_->set(script->scriptFileURL().absoluteString(), approvalForm(*script));
    tdm::log::log("{} may run as root without asking", script->scriptFileURL().path());
  }
  sendSettingsChangedNotification();
  saveDatabase();
}

void KWRDaemonSecurityManager::setNotRunAsRootWithoutPassword(const Value& request) {
  if (!database_) loadDatabase();
  if (request.isString() && currentPeerIsAuthorized()) {
    // The request is the URL string itself, and only an entry whose key equals it exactly is
    // removed.
    database_->remove(request.asString());
  }
  saveDatabase();
}

void KWRDaemonSecurityManager::loadDatabase() {
  // Reset first, so a missing or unreadable file leaves an empty database, which means no document
  // is approved.
  database_ = Dictionary();
  std::string file = tdm::paths::securityFile();
  struct stat st;
  if (lstat(file.c_str(), &st) != 0) return;
  std::string error;
  auto stored = tdm::plist::readFile(file, &error);
  if (!stored || !stored->isDictionary()) {
    tdm::log::log("Cannot load the security database : {}", stored ? "not a dictionary" : error);
    return;
  }
  database_ = stored->asDictionary();
}

bool KWRDaemonSecurityManager::saveDatabase() {
  if (!database_) return false;
  std::string folder = tdm::paths::preferencesFolder();
  std::string error;
  struct stat st;
  // A non-directory where the preferences folder belongs is removed so that makeDirectories can
  // create the folder.
  if (lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(folder.c_str());
  if (!tdm::makeDirectories(folder, 0755, &error) ||
      !tdm::plist::writeFile(tdm::paths::securityFile(), Value(*database_),
                             tdm::plist::Format::Binary, 0600, &error)) {
    tdm::log::log("Cannot save the security database: {}", error);
    return false;
  }
  return true;
}
