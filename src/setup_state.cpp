/*
 * Defines the shared record, which static storage starts as all zeros.
 */
#include "setup_state.h"

SetupState Setup;
