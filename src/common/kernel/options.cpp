/*
 * Defines the one g_Options object, which starts with the defaults of sOptions.
 */
#include "common/kernel/options.h"

sOptions g_Options;
