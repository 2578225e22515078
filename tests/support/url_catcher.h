#pragma once
// Catches what QDesktopServices would open, for offscreen tests: QTextBrowser's setSource is a
// slot and its loading step is virtual, so no meta-object of our own is needed.

#include <QDesktopServices>
#include <QTextBrowser>
#include <QUrl>
#include <string>
#include <vector>

namespace zel {

class TUrlCatcher : public QTextBrowser {
 public:
  explicit TUrlCatcher(const QString& scheme) : FScheme(scheme) {
    QDesktopServices::setUrlHandler(scheme, this, "setSource");
  }
  ~TUrlCatcher() override { QDesktopServices::unsetUrlHandler(FScheme); }
  std::vector<std::string> Urls;

 protected:
  void doSetSource(const QUrl& url, QTextDocument::ResourceType) override {
    Urls.push_back(url.toString().toStdString());
  }

 private:
  QString FScheme;
};

}  // namespace zel
