// Upload limits and job-following timings shared by the generation and the recording screen.

/** The largest recording the storage accepts in one upload (50 MiB). */
export const maxUploadBytes = 50 * 1024 * 1024;
/** The recordings are 64 kbit/s constant bit rate MP3. */
export const assumedMp3BytesPerSecond = 64_000 / 8;
/** The longest recording that still fits into one upload: 6,553 s. */
export const maxRecordingSeconds = Math.floor(maxUploadBytes / assumedMp3BytesPerSecond);
/** The recording screen warns once this many seconds or fewer remain. */
export const limitWarningSeconds = 600;
/** Wait between the end of one job request and the next. */
export const pollIntervalMs = 2_000;
/** Consecutive failed job requests that end the following. */
export const maxPollFailures = 15;
