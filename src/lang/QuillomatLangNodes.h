#pragma once
// Every template node class.

#include "lang/QuillomatLangNodesBase.h"
#include "lang/QuillomatLangNodesCalculation.h"
#include "lang/QuillomatLangNodesDate.h"
#include "lang/QuillomatLangNodesFunctions.h"
#include "lang/QuillomatLangNodesHost.h"
#include "lang/QuillomatLangNodesInput.h"
