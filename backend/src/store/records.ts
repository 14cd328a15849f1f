// What the data files hold. The schemas check a file when it is read back, so a damaged file is
// reported instead of being served.
import { z } from "zod";

const time = z.string();

export const userSchema = z.object({
  id: z.string(),
  email: z.string(),
  passwordHash: z.string().nullable(),
  fullName: z.string(),
  plan: z.string(),
  confirmedAt: time.nullable(),
  confirmationSentAt: time.nullable(),
  recoverySentAt: time.nullable(),
  lastSignInAt: time.nullable(),
  providers: z.array(z.string()),
  createdAt: time,
  updatedAt: time,
});
export type User = z.infer<typeof userSchema>;

export const sessionSchema = z.object({
  id: z.string(),
  userId: z.string(),
  method: z.string(),
  createdAt: time,
});
export type Session = z.infer<typeof sessionSchema>;

/** Refresh tokens are kept as SHA-256 digests, never as the token itself. */
export const refreshTokenSchema = z.object({
  digest: z.string(),
  sessionId: z.string(),
  used: z.boolean(),
  createdAt: time,
});
export type RefreshToken = z.infer<typeof refreshTokenSchema>;

/** A code waiting to be exchanged for a session (the code kept as a digest). */
export const flowStateSchema = z.object({
  codeDigest: z.string(),
  userId: z.string(),
  challenge: z.string(),
  challengeMethod: z.enum(["s256", "plain"]),
  method: z.string(),
  createdAt: time,
});
export type FlowState = z.infer<typeof flowStateSchema>;

/** The one-time token of a confirmation or recovery link. */
export const mailTokenSchema = z.object({
  tokenDigest: z.string(),
  userId: z.string(),
  kind: z.enum(["signup", "recovery"]),
  redirectTo: z.string(),
  challenge: z.string().nullable(),
  challengeMethod: z.enum(["s256", "plain"]).nullable(),
  createdAt: time,
});
export type MailToken = z.infer<typeof mailTokenSchema>;

/** A provider sign-in waiting on the consent page. */
export const consentSchema = z.object({
  idDigest: z.string(),
  provider: z.string(),
  redirectTo: z.string(),
  challenge: z.string().nullable(),
  challengeMethod: z.enum(["s256", "plain"]).nullable(),
  createdAt: time,
});
export type Consent = z.infer<typeof consentSchema>;

export const authDataSchema = z.object({
  users: z.array(userSchema),
  sessions: z.array(sessionSchema),
  refreshTokens: z.array(refreshTokenSchema),
  flowStates: z.array(flowStateSchema),
  mailTokens: z.array(mailTokenSchema),
  consents: z.array(consentSchema),
});
export type AuthData = z.infer<typeof authDataSchema>;

/** One state a job passes through on its clock. */
export const jobStepSchema = z.object({
  status: z.string(),
  phase: z.string().nullable().optional(),
});
export type JobStep = z.infer<typeof jobStepSchema>;

/** How a job ends: its final status and what it carries then. */
export const jobEndSchema = z.object({
  status: z.string(),
  resultMarkdown: z.string().nullable().optional(),
  errorMessage: z.string().nullable().optional(),
  modelUsed: z.string().nullable().optional(),
});
export type JobEnd = z.infer<typeof jobEndSchema>;

export const jobSchema = z.object({
  id: z.string(),
  userId: z.string(),
  kind: z.string(),
  outputMode: z.string(),
  audioName: z.string(),
  audioPath: z.string(),
  audioType: z.string(),
  durationSeconds: z.number(),
  createdAt: time,
  startedAtMs: z.number(),
  stepMs: z.number(),
  steps: z.array(jobStepSchema),
  end: jobEndSchema,
  /** Set once the job has ended (by its clock or a cancel): the clock no longer applies. */
  endedAt: time.nullable(),
});
export type Job = z.infer<typeof jobSchema>;

export const jobsDataSchema = z.object({ jobs: z.array(jobSchema) });
export type JobsData = z.infer<typeof jobsDataSchema>;

export const minuteSchema = z.object({
  id: z.string(),
  userId: z.string(),
  groupId: z.string().nullable(),
  title: z.string(),
  content: z.string(),
  modelUsed: z.string().nullable(),
  source: z.string(),
  generationJobId: z.string(),
  createdAt: time,
});
export type Minute = z.infer<typeof minuteSchema>;

export const minutesDataSchema = z.object({ minutes: z.array(minuteSchema) });
export type MinutesData = z.infer<typeof minutesDataSchema>;

export const mailSchema = z.object({
  to: z.string(),
  kind: z.enum(["signup", "recovery"]),
  subject: z.string(),
  link: z.string(),
  sentAt: time,
});
export type Mail = z.infer<typeof mailSchema>;

export const outboxDataSchema = z.object({ mails: z.array(mailSchema) });
export type OutboxData = z.infer<typeof outboxDataSchema>;

export const markerSchema = z.object({ format: z.literal(1), createdAt: time });

export const objectMetaSchema = z.object({
  bucket: z.string(),
  name: z.string(),
  id: z.string(),
  contentType: z.string(),
  size: z.number(),
  owner: z.string().nullable(),
  createdAt: time,
});
export type ObjectMeta = z.infer<typeof objectMetaSchema>;
