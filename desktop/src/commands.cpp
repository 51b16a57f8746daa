#include "commands.h"

#include <string>

namespace qv::desktop {

bool invoke_handler(shell::Invocation& call) {
  call.responder.reject("comando não disponível nesta versão do app: " + call.command);
  return true;
}

}  // namespace qv::desktop
