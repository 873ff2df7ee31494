#pragma once

// Opening an address in the user's default browser.

#include <string>

#include "core/error.hpp"

namespace corvane {

class BrowserOpener {
 public:
  virtual ~BrowserOpener();
  // Returns once the browser has been asked; does not wait for the page.
  virtual Status open(const std::string& url) = 0;
};

// Runs `xdg-open URL` without a shell, so nothing in the address is
// interpreted; xdg-open honours $BROWSER. `program` is looked up in PATH
// unless it holds a "/".
class XdgBrowserOpener final : public BrowserOpener {
 public:
  explicit XdgBrowserOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  Status open(const std::string& url) override;

 private:
  std::string program_;
};

}  // namespace corvane
