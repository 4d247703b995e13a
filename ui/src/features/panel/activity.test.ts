import { describe, expect, it } from 'vitest';
import { afterName } from './activity';

describe('afterName', () => {
  // The feed read "Maya Chen Maya Chen quisked on": the bold name, then a message that starts with it.
  it.each([
    ['message that starts with the name', 'Maya Chen', 'Maya Chen quisked on', ' quisked on'],
    ['possessive', 'Maya Chen', "Maya Chen's task failed", "'s task failed"],
    ['message that is only the name', 'Maya Chen', 'Maya Chen', ''],
    ['another message', 'Maya Chen', 'Task assigned: Draft', ' Task assigned: Draft'],
    ['a longer name that starts alike', 'Maya', 'Mayan ruins report done', ' Mayan ruins report done'],
    ['an empty name', '', 'System started', ' System started'],
  ])('%s', (_, name, message, rest) => expect(afterName(name, message)).toBe(rest));
});
