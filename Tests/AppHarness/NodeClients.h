#pragma once

// Scripts of Tests/Node (the remote page's clients: Chromium through
// puppeteer-core, npm's ws) run by an application test, each with the test's
// own home, and what they report: one JSON object a line.

#include "AppTest.h"

#include <cstdlib>
#include <map>

namespace testing_support
{
// The lines a script printed, each a JSON object, by their "step" or "name".
inline std::map<juce::String, juce::var> stepsIn (const juce::String& output)
{
    std::map<juce::String, juce::var> steps;

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        const auto parsed = juce::JSON::parse (line);

        if (auto* object = parsed.getDynamicObject())
            steps[object->hasProperty ("step") ? parsed["step"].toString() : parsed["name"].toString()] = parsed;
    }

    return steps;
}

// An application test (AppTest or one derived from it) that serves the remote page on webPort.
template <typename Fixture>
class WithNodeClients : public Fixture
{
protected:
    // The page's address with its token, from the latest lines the application logged.
    juce::String pageUrl()
    {
        const auto prefix = "remote page: http://127.0.0.1:" + juce::String (webPort) + "/?token=";
        EXPECT_TRUE (this->waitForLog (prefix)) << this->appLog();
        const auto from = this->appLog().fromLastOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf ("\n", false, false);
        return "http://127.0.0.1:" + juce::String (webPort) + "/?token=" + from;
    }

    // A script of Tests/Node with its own home; its output goes to its log too.
    std::unique_ptr<ChildProcess> startNode (const std::string& script, std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), { "node", ORVO_NODE_CLIENTS_DIR "/" + script });
        return std::make_unique<ChildProcess> (arguments, nodeEnvironment(), nodeLog (script));
    }

    // A phone's browser (Tests/Node/phone.js) driven by a script; with
    // ORVO_TEST_SCREENSHOTS set, it keeps its pictures in that folder.
    std::unique_ptr<ChildProcess> startPhone (const std::string& script, std::vector<std::string> arguments)
    {
        if (const auto* keepScreenshots = std::getenv ("ORVO_TEST_SCREENSHOTS"))
            arguments.push_back (keepScreenshots);

        return startNode (script, std::move (arguments));
    }

    // Whether a script printed this text, or ended, within the time.
    bool waitForNodeText (const std::string& script, ChildProcess& node, const juce::String& text, std::chrono::milliseconds timeout)
    {
        return eventually ([&]
        {
            return nodeLog (script).loadFileAsString().contains (text) || node.waitForExit (0ms).has_value();
        }, timeout);
    }

    std::map<juce::String, juce::var> runNode (const std::string& script, const std::vector<std::string>& arguments)
    {
        auto node = startNode (script, arguments);
        EXPECT_TRUE (exitedCleanly (node->waitForExit (120s))) << nodeLog (script).loadFileAsString();
        return stepsIn (nodeLog (script).loadFileAsString());
    }

    juce::File nodeLog (const std::string& script) const { return this->folder.getChildFile (script + ".log"); }

    Environment nodeEnvironment() const
    {
        return { { "HOME", this->home.getFullPathName().toStdString() },
                 { "XDG_CONFIG_HOME", this->home.getChildFile (".config").getFullPathName().toStdString() },
                 { "XDG_CACHE_HOME", this->home.getChildFile (".cache").getFullPathName().toStdString() },
                 { "XDG_RUNTIME_DIR", this->runtimeFolder.getFullPathName().toStdString() } };
    }

    const int webPort = freeTcpPort();
};
} // namespace testing_support
