// A stand-in for pkexec: a script that hands its argument list to this object and exits
// with the answer it gets back. The answer is pkexec's for a dismissed prompt (126) or a
// refusal (127), or the exit code of the list run by the test program itself (as root here),
// so that a real setfacl grants real rights.
//
//   ElevationBroker broker(ElevationBroker::Answer::Run);
//   app.ElevationProgram = broker.program();
//   ... broker.calls() holds every argument list it was given ...
//
// The script may run as any user: its folder is open to everyone.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace quelta::testing {

class ElevationBroker {
 public:
  enum class Answer { Decline, NotAuthorised, Run };

  explicit ElevationBroker(Answer answer);
  // Stops answering; a script still waiting then waits forever, so end those first.
  ~ElevationBroker();
  ElevationBroker(const ElevationBroker&) = delete;
  ElevationBroker& operator=(const ElevationBroker&) = delete;

  const std::string& program() const { return program_; }
  std::vector<std::vector<std::string>> calls() const;

 private:
  void serve();
  int answer(const std::vector<std::string>& args);

  Answer answer_;
  TempDir dir_;
  std::string program_, request_, reply_;
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> calls_;
  bool stopping_ = false;
  std::thread server_;
};

}  // namespace quelta::testing
