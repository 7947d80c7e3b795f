// Everything the application uses of the code bridge.
#pragma once

#include "code_bridge/agent.hpp"
#include "code_bridge/bindings.hpp"
#include "code_bridge/dispatcher.hpp"
#include "code_bridge/folder_queries.hpp"
#include "code_bridge/wire.hpp"
#include "code_bridge/workers.hpp"
