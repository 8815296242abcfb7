#pragma once
// The template language: the marker parser, the evaluation context and the driver.
//
// An evaluation runs: strip_return_arrows, parse_lang_input for platform 1,
// make_evaluation_context (or a context the host sent back), evaluate_lang_root, and outside
// preview get_updated_variables for storing.

#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodes.h"
#include "lang/QuillomatLangParser.h"
