#pragma once
// The process-wide state of the login and the REST client, each forgotten by
// its owner for TestSeams::ResetProcessLoginState.
namespace KestravaBase {
namespace ProcessState {

void ForgetEnvAccessToken();      // EnvAccessToken decides again
void ForgetLoginServerKeys();     // VerifyToken fetches again
void ForgetCompressionRefusal();  // uploads start compressed again

}  // namespace ProcessState
}  // namespace KestravaBase
