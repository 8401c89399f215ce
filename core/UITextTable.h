#pragma once
// The one table of interface texts: group prefix in the language file, key, English default.
// Table order is the order in which a language file is applied.

#define KESTRANE_UI_TEXTS(X)                                                                                   \
  X("main.", sysMenuAbout, "About")                                                                            \
  X("main.", sysMenuSettings, "Settings...")                                                                   \
  X("main.", sysMenuLogs, "Logs...")                                                                           \
  X("main.", sysMenuQuit, "Quit")                                                                              \
  X("main.", sysMenuVersion, "Version")                                                                        \
  X("main.", sysMenuWSSPort, "WSS Port: [PORT]")                                                               \
  X("main.", sysMenuWSSWaiting, "WSS is waiting for port [PORT] to be ready...")                               \
  X("main.", sysMenuWSSDownloadingData, "WSS is downloading data...")                                          \
  X("main.", sysMenuWSSClosing, "WSS is closing...")                                                           \
  X("main.", msgWSSInstalledCertsOK,                                                                           \
    "The certificates have been installed. Please restart any open browser window to apply the changes.")      \
  X("main.", msgWSSInstalledCertsError, "Error while trying to install certificates:")                         \
  X("main.", lblWebsiteConnect, "This website is trying to connect to")                                        \
  X("main.", chkDoNotAskAgain, "Don't ask again for this site")                                                \
  X("main.", btnWebsiteAllow, "Allow")                                                                         \
  X("main.", btnWebsiteBlock, "Block")                                                                         \
  X("main.", lblWebsiteUnkown, "Unknown Website")                                                              \
  X("main.", msgAllowBlockListError, "Cannot write to Allow/Block Lists:")                                     \
  X("settings.tabSitesManager.", lblSitesManagerCaption, "Sites Manager")                                      \
  X("settings.tabSitesManager.", lblSitesManagerAllowedTitle, "Authorized Sites with permanent access")        \
  X("settings.tabSitesManager.", lblSitesManagerBlockedTitle, "Banned Sites")                                  \
  X("settings.tabSitesManager.", tabSitesManagerAllowed, "Allowed")                                            \
  X("settings.tabSitesManager.", tabSitesManagerBlocked, "Blocked")                                            \
  X("settings.tabSitesManager.", btnSitesManagerDelete, "Delete")                                              \
  X("settings.tabSitesManager.", btnSitesManagerClearAll, "Clear all")                                         \
  X("settings.tabSitesManager.", btnSitesManagerAdd, "Add")                                                    \
  X("settings.tabProxy.", lblProxyCaption, "Proxy")                                                            \
  X("settings.tabProxy.", lblProxyHost, "Host")                                                                \
  X("settings.tabProxy.", lblProxyPort, "Port")                                                                \
  X("settings.tabProxy.", lblProxyAuth, "Authentication")                                                      \
  X("settings.tabProxy.", lblProxyUser, "Username")                                                            \
  X("settings.tabProxy.", lblProxyPwd, "Password")                                                             \
  X("settings.tabProxy.", chkProxyAutoDetect, "Auto-detect Proxy System Settings")                             \
  X("settings.tabProxy.", btnProxyClearAll, "Clear all")                                                       \
  X("settings.tabProxy.", btnProxyApply, "Apply")                                                              \
  X("settings.tabSecCert.", lblSecCertCaption, "Security Certificate")                                         \
  X("settings.tabSecCert.", grpSecCertCACaption, "Certificate Authority (CA)")                                 \
  X("settings.tabSecCert.", lblSecCertCAPFXFilePath, "PFX File Path:")                                         \
  X("settings.tabSecCert.", lblSecCertCAPFXPwd, "PFX Password:")                                               \
  X("settings.tabSecCert.", btnSecCertCAOpen, "Open")                                                          \
  X("settings.tabSecCert.", btnSecCertCAClearAll, "Clear all")                                                 \
  X("settings.tabSecCert.", btnSecCertCAApply, "Apply")                                                        \
  X("settings.tabSecCert.", grpSecCertSANCaption, "Additional Subject Alternative Names (SAN)")                \
  X("settings.tabSecCert.", btnSecCertSANDelete, "Delete")                                                     \
  X("settings.tabSecCert.", btnSecCertSANClearAll, "Clear all")                                                \
  X("settings.tabSecCert.", btnSecCertSANAdd, "Add")                                                           \
  X("settings.tabSecCert.", btnSecCertOpenCert, "Open Current Server Certificate...")                          \
  X("settings.tabSecCert.", btnSecCertGenCert, "Generate Server Certificate...")                               \
  X("settings.tabAdvOptions.", lblAdvOptionsCaption, "Advanced Options")                                       \
  X("settings.tabAdvOptions.", grpAdvOptionsPJWCaption, "Print Jobs Watcher")                                  \
  X("settings.tabAdvOptions.", lblAdvOptionsPJWNumProc, "Number of concurrent processes:")                     \
  X("settings.tabAdvOptions.", btnAdvOptionsPJWApply, "Apply")                                                 \
  X("settings.tabAdvOptions.", grpAdvOptionsServerCaption, "Server")                                           \
  X("settings.tabAdvOptions.", chkUseSSLCaption, "Use Secure Sockets Layer (SSL)")                             \
  X("settings.tabAdvOptions.", btnAdvOptionsServerApply, "Apply")                                              \
  X("settings.", msgInvalidURL, "Invalid URL address:")                                                        \
  X("settings.", msgCASettingsSaved, "Certificate Authority (CA) settings were saved!")                        \
  X("settings.", msgPJWSettingsSaved, "Print Jobs Watcher settings were saved!")                               \
  X("settings.", msgProxySettingsSaved, "Proxy settings were saved!")                                          \
  X("settings.", msgServerSettingsSaved, "Server settings were saved!")
