// waveplayer: prints what a wave file holds, plays it to its end, and says "Done".
#include <cstdio>

#include "wave_player.h"

int main(int argc, char** argv) {
    // Each message reaches the console as soon as it is printed, even one without a line
    // break, so the waiting line stands there for the whole wait.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    WavePlayer player;

    if (argc < 2) {
        std::printf("specify a file to open !\n");
        return 1;
    }
    const char* path = argv[1];
    std::printf("trying to open %s..\n", path);

    if (!player.Open(path)) player.ShowError();
    player.Close();
    player.ShowInfo();
    player.Play();

    std::printf("\nWaiting for end of file..");
    // No time-out here: the device comes to an end, fails, or stands still long enough for
    // GetProgress to give up on it, and each ends the wait.
    while (player.GetProgress() >= 0) {
        WavePlayer::Pause(500);
    }
    std::printf("Done\n\n");
    player.Stop();
    return 0;
}
