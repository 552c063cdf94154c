// Fixture of layer_check_refuses_an_upward_include: the lowest layer reaching up to the run layer. Never compiled.
#pragma once

#include "core/run/RunController.h"
#include "core/text/TextOps.h"
