// The switch for the message writer's helper threads.
#ifndef VYK_MESSAGE_WRITER_THREADS_H_
#define VYK_MESSAGE_WRITER_THREADS_H_

// Whether long messages are written with helper threads (the pump reading ahead, the MDC hash);
// on unless switched off. The bytes written are the same either way. Returns the previous choice.
bool pgp_writer_use_threads(bool use);
bool pgp_writer_threads();

#endif
