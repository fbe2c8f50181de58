// Runs a step and then always its closing step, also when the first one fails: the
// try/finally of the engine's units.
#pragma once

namespace lumo {

template <class Body, class Cleanup>
void TryFinally(Body body, Cleanup cleanup) {
  try {
    body();
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

}  // namespace lumo
